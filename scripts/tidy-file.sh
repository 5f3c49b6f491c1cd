#!/usr/bin/env bash
# clang-tidy on one source file, skipped when the same file was quiet before: the run of
# scripts/style-check.sh tidy calls this once per file, several at a time.
#   scripts/tidy-file.sh BUILD_DIR CACHE_DIR TALLY FILE
# The key of a file's result is the SHA-256 of clang-tidy's version and the tree's
# .clang-tidy (TIDY_BASE, from the caller), the file's compile command, its preprocessed
# text (the compiler of the build with the same flags and -E, so a change in any header it
# includes changes the key) and the text of each of the tree's own files it includes, with
# their comments (a NOLINT there changes the key too; keeping every comment with -C costs
# five times the preprocessing). The build folder's and the tree's paths are taken out,
# so another clone or a moved build folder finds the same key. Only a quiet result is
# kept: a file that warned is checked every time.
# One line, "checked" or "cached", is appended to TALLY per file.
set -euo pipefail
build=$1 cache=$2 tally=$3 file=$4
ROOT=$(cd "$(dirname "$0")/.." && pwd)

sed_escape() { printf '%s' "$1" | sed 's/[][\.*^$/|]/\\&/g'; }
strip_paths() { sed "s|$(sed_escape "$build")|@BUILD@|g; s|$(sed_escape "$ROOT")|@ROOT@|g"; }

# The compile command with its output, dependency file and -c left out, and -E added.
preprocess_args() {  # command words...
    local skip_next=0 arg
    for arg in "$@"; do
        if [ "$skip_next" = 1 ]; then
            skip_next=0
            continue
        fi
        case "$arg" in
            -o | -MT | -MF | -MQ) skip_next=1 ;;
            -c | -MD | -MMD) ;;
            *) printf '%s\0' "$arg" ;;
        esac
    done
    printf '%s\0' -E
}

result_key() {
    local entry command directory
    entry=$(jq -c --arg f "$file" 'first(.[] | select(.file == $f))' \
        "$build/compile_commands.json") || return 1
    [ -n "$entry" ] || return 1
    command=$(jq -r .command <<<"$entry")
    directory=$(jq -r .directory <<<"$entry")
    local words pp
    # CMake writes the command as a shell command line: the shell splits it as make would.
    eval "words=($command)"
    mapfile -d '' pp < <(preprocess_args "${words[@]}")
    (cd "$directory" && "${pp[@]}" 2>/dev/null) >"$preprocessed" || return 1
    {
        echo "$TIDY_BASE"
        strip_paths <<<"$command"
        strip_paths <"$preprocessed" | sha256sum
        # The line markers name every file read; the tree's own are hashed as written.
        grep -aoE '^# [0-9]+ "[^"]*"' "$preprocessed" | sed -E 's/^# [0-9]+ "(.*)"$/\1/' |
            sort -u | while read -r included; do
            case "$included" in
                "$build"/*) ;;
                "$ROOT"/*) printf '%s %s\n' "$(strip_paths <<<"$included")" \
                    "$(sha256sum <"$included" | cut -d' ' -f1)" ;;
            esac
        done
    } | sha256sum | cut -d' ' -f1
}

preprocessed=$(mktemp)
trap 'rm -f "$preprocessed"' EXIT

key=$(result_key) || key=""
if [ -n "$key" ] && [ -f "$cache/$key" ]; then
    touch "$cache/$key"
    echo cached >>"$tally"
    exit 0
fi
rc=0
output=$(clang-tidy -p "$build" --quiet --warnings-as-errors='*' "$file" 2>&1) || rc=$?
echo checked >>"$tally"
[ -z "$output" ] || printf '%s\n' "$output"
if [ "$rc" = 0 ] && [ -n "$key" ] && ! grep -qE '(warning|error):' <<<"$output"; then
    : >"$cache/$key.$$"
    mv "$cache/$key.$$" "$cache/$key"
fi
exit "$rc"
