#!/usr/bin/env bash
# Every man page against its program: each option --help lists is in the page, each
# command of korbalind-cli has a page of its own, every page has the sections a reader
# looks for, refers only to pages that exist, and formats without a warning.
#   man_pages_test.sh MAN_DIR korbalind-cli korbalind-sim [Korbalind]
set -uo pipefail
man_dir=$1
cli=$2
sim=$3
app=${4:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The page as plain words: roff's escaped hyphens and font changes taken out.
page_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g' "$1"; }

# The options of a --help text: the first words of its option lines.
help_options() {
    grep -E '^ +-' | sed -E 's/^ +//; s/  .*//; s/ [A-Z].*//' | tr ',' '\n' |
        grep -oE '^-{1,2}[A-Za-z][A-Za-z0-9-]*' | sort -u
}

check_page() {  # page, help text
    local page=$1 help=$2 text option section
    if [ ! -f "$page" ]; then
        fail "no man page $(basename "$page")"
        return
    fi
    text=$(page_text "$page")
    while read -r option; do
        [ -z "$option" ] && continue
        grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|\$)" <<<"$text" ||
            fail "$(basename "$page") does not mention $option, which --help lists"
    done < <(help_options <<<"$help")
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        grep -qx "\.SH \"\?$section\"\?" "$page" || fail "$(basename "$page") has no $section"
    done
    while read -r ref; do
        [ -f "$man_dir/$ref.1" ] || fail "$(basename "$page") refers to $ref(1), which has no page"
    done < <(sed -n '/^\.SH SEE ALSO/,$p' "$page" | grep -oE '^\.BR [A-Za-z\\-]+' |
                 sed -e 's/^\.BR //' -e 's/\\-/-/g')
    local warnings
    warnings=$(groff -man -ww -z -K utf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page") formats with warnings: $warnings"
}

check_page "$man_dir/korbalind-cli.1" "$("$cli" --help 2>&1)"
commands=$("$cli" --help 2>&1 | sed -n '/^Subcommands:/,$p' | grep -E '^  [a-z]' | awk '{print $1}')
[ -n "$commands" ] || fail "korbalind-cli --help lists no commands"
for command in $commands; do
    [ "$command" = help ] && continue
    check_page "$man_dir/korbalind-cli-$command.1" "$("$cli" "$command" --help 2>&1)"
    grep -q "korbalind\\\\-cli\\\\-$command (1)" "$man_dir/korbalind-cli.1" ||
        fail "korbalind-cli.1 does not point to korbalind-cli-$command(1)"
done
check_page "$man_dir/korbalind-sim.1" "$("$sim" --help 2>&1)"
if [ -n "$app" ]; then
    check_page "$man_dir/Korbalind.1" "$(QT_QPA_PLATFORM=offscreen "$app" --help 2>&1)"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures problem(s) in the man pages"
    exit 1
fi
echo "man pages: every option of every --help is in its page"
