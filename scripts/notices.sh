#!/usr/bin/env bash
# Writes packaging/NOTICES.txt: the licences of the libraries inside the programs, their
# texts taken from the Debian copyright files of the very packages we build from (the
# Windows build's Qt and SQLite are compiled from Debian's qt6-base and sqlite3 sources).
# Run it again after a library is added or Debian's versions change; review the diff.
set -euo pipefail
cd "$(dirname "$0")/.."
out=packaging/NOTICES.txt

# The text of one "License: NAME" paragraph of a machine-readable copyright file.
licence() {  # file name
    awk -v n="$2" 'BEGIN { p = 0 }
        /^License: / { if (p) exit; if ($0 == "License: " n) { getline; if ($0 ~ /^ /) p = 1 } }
        p { if ($0 !~ /^ /) exit; sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$1"
}
version() { dpkg-query -W -f='${Version}' "$1"; }
section() {  # title, package, copyright lines, licence name[, licence paragraph]
    printf '\n%s\n%s\n\n' "$1" "$(printf '%*s' ${#1} '' | tr ' ' '-')"
    printf 'Text from Debian package %s %s\n%s\nLicence: %s\n' "$2" "$(version "$2")" "$3" "$4"
    if [ -n "${5:-}" ]; then
        printf '\n'
        licence "/usr/share/doc/$2/copyright" "$5"
    fi
}

{
    cat <<'TEXT'
Korbalind: notices of the software inside it
============================================

Korbalind is free software under the GNU General Public License, version 3 or (at your
option) any later version; the licence text is in LICENSE (LICENSE.txt on Windows).
Its source: the Korbalind source tree these programs were built from, which the
distributor of the programs offers alongside them.

The programs contain or link the libraries below, each under its own licence.

On Debian (korbalind_*.deb) the libraries are separate packages, linked dynamically:
Qt 6 (Korbalind only), SQLite, OpenSSL's libcrypto, libpq, the GNU C and C++ libraries.
Qt 6 on Debian in turn brings zlib, PCRE2, HarfBuzz, FreeType, libpng and
double-conversion as packages of their own. Each package's copyright file is in
/usr/share/doc/PACKAGE/copyright.

On Windows (korbalind-*-setup.exe) Korbalind.exe and korbalind-cli.exe are linked
statically: Qt 6 (with the zlib, PCRE2, HarfBuzz, FreeType, libpng and double-conversion
copies of its source tree), SQLite and the MinGW-w64 and GCC runtime are inside them.

Qt is under the GNU Lesser General Public License, version 3 (COPYING.LESSER, or
COPYING.LESSER.txt on Windows). As it requires, you may modify Qt and link Korbalind with
your version: the Korbalind source and Debian's qt6-base source package of the version
named below build the Windows programs again (./run windows in the source tree), with
your Qt in place of Debian's.
TEXT
    section "Qt 6 (Core, Gui, Widgets, Network)" libqt6core6 \
        "Copyright (C) The Qt Company Ltd. and other contributors" \
        "GNU Lesser General Public License, version 3 (see COPYING.LESSER)"
    section "SQLite" libsqlite3-0 "D. Richard Hipp and the SQLite developers" \
        "public domain" public-domain
    section "zlib (in Qt)" zlib1g "Copyright (C) 1995-2013 Jean-loup Gailly and Mark Adler" \
        "zlib" Zlib
    section "PCRE2 (in Qt)" libpcre2-8-0 "Copyright (c) 1997-2022 University of Cambridge" \
        "BSD-3-clause" "BSD-3-clause-Cambridge with BINARY LIBRARY-LIKE PACKAGES exception"
    section "HarfBuzz (in Qt)" libharfbuzz0b "Copyright (C) the HarfBuzz authors (Behdad Esfahbod, Google, Red Hat and others)" \
        "MIT (old style)" MIT
    section "FreeType (in Qt)" libfreetype6 \
        "Portions of this software are copyright (C) 1996-2022 The FreeType Project (www.freetype.org). All rights reserved." \
        "FreeType is offered under the FreeType License or the GNU GPL version 2 or later; Korbalind uses it under the GNU GPL (version 3, as LICENSE)"
    section "libpng (in Qt)" libpng16-16 "Copyright (c) 1995-2022 The PNG Reference Library Authors" \
        "PNG Reference Library License version 2" libpng
    section "double-conversion (in Qt)" libdouble-conversion3 \
        "Copyright 2006-2012 the V8 project authors" "BSD-3-clause" BSD-3-clause
    section "OpenSSL libcrypto (Linux only: SHA-256)" libssl3 \
        "Copyright (c) 1998-2023 The OpenSSL Project Authors" \
        "Apache License 2.0 (/usr/share/common-licenses/Apache-2.0)"
    section "libpq, the PostgreSQL client (Linux only)" libpq5 \
        "Portions Copyright (c) 1996-2022, PostgreSQL Global Development Group; Portions Copyright (c) 1994, The Regents of the University of California" \
        "PostgreSQL" PostgreSQL
    section "MinGW-w64 runtime and winpthreads (Windows only)" mingw-w64-x86-64-dev \
        "Copyright (c) 2009-2023 the mingw-w64 project" \
        "Zope Public License 2.1 and permissive licences; /usr/share/doc/mingw-w64-x86-64-dev/copyright on Debian"
    section "GCC runtime: libstdc++ and libgcc" libstdc++6 \
        "Copyright (C) Free Software Foundation, Inc." \
        "GNU GPL version 3 with the GCC Runtime Library Exception, version 3.1"
} >"$out"
echo "wrote $out"
