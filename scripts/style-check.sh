#!/usr/bin/env bash
# The tree's style files held true:
#   scripts/style-check.sh format       every C++ file as clang-format (.clang-format) writes it
#   scripts/style-check.sh tidy [DIR]   clang-tidy (.clang-tidy) quiet on the program's own
#                                       sources, with the compile commands of build folder DIR
#                                       (./build by default); a file that was quiet with the
#                                       same key is not checked again (scripts/tidy-file.sh,
#                                       the results in KORBALIND_CACHE/clang-tidy)
# The tests, fuzz targets and benchmarks are left to the compiler's warnings: clang-tidy's
# analyzer reads GoogleTest's and Qt's macros as leaks and null strings.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${KORBALIND_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
CACHE=${KORBALIND_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korbalind}
SOURCE_DIRS=(core dld serial link download upload runner jobs cli sim app)

cxx_files() {  # folders...
    if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$ROOT" ls-files -co --exclude-standard -- "${@/%//*.cpp}" "${@/%//*.h}"
    else
        find "$@" -name '*.cpp' -o -name '*.h' | sort
    fi
}

case "${1:-}" in
    format)
        mapfile -t files < <(cxx_files core dld serial link download upload runner jobs cli sim \
            app tests fuzz bench)
        log=$(mktemp)
        trap 'rm -f "$log"' EXIT
        if ! clang-format --dry-run --Werror "${files[@]}" 2>"$log"; then
            grep -o '^[^:]*\.\(cpp\|h\)' "$log" | sort -u | sed 's/^/  /' >&2
            echo "style: these files differ from clang-format; run clang-format -i on them" >&2
            exit 1
        fi
        echo "clang-format: ${#files[@]} files as .clang-format writes them"
        ;;
    tidy)
        build=${2:-$ROOT/build}
        [ -f "$build/compile_commands.json" ] ||
            { echo "style: no $build/compile_commands.json (configure the build first)" >&2; exit 1; }
        build=$(cd "$build" && pwd)
        # Only the sources the build compiles: a Windows-only file has no compile command.
        mapfile -t files < <(cxx_files "${SOURCE_DIRS[@]}" | grep '\.cpp$' |
            while read -r f; do grep -qF "\"$ROOT/$f\"" "$build/compile_commands.json" && echo "$ROOT/$f"; done)
        results=$CACHE/clang-tidy
        mkdir -p "$results"
        # A result not used for a month is of no tree any more.
        find "$results" -type f -mtime +30 -delete
        TIDY_BASE=$({ clang-tidy --version; cat "$ROOT/.clang-tidy"; } | sha256sum | cut -d' ' -f1)
        export TIDY_BASE
        log=$(mktemp)
        tally=$(mktemp)
        trap 'rm -f "$log" "$tally"' EXIT
        printf '%s\n' "${files[@]}" | xargs -P "$JOBS" -n 1 "$ROOT/scripts/tidy-file.sh" "$build" \
            "$results" "$tally" >"$log" 2>&1 || {
            grep -E -A6 '(warning|error):' "$log" >&2 || cat "$log" >&2
            echo "style: clang-tidy warned (.clang-tidy); fix the code or say why in a NOLINT" >&2
            exit 1
        }
        echo "clang-tidy: ${#files[@]} files quiet, $(grep -c '^checked$' "$tally") checked," \
            "$(grep -c '^cached$' "$tally") quiet before with the same key ($results)"
        ;;
    *)
        echo "usage: scripts/style-check.sh format|tidy [BUILD_DIR]" >&2
        exit 2
        ;;
esac
