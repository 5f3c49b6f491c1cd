#!/usr/bin/env bash
# The bash completion against the program: every command of korbalind-cli --help and
# every option of each command's --help is offered, and nothing else is.
#   completion_test.sh COMPLETION_FILE korbalind-cli
set -uo pipefail
completion=$1
cli=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# shellcheck source=/dev/null
source "$completion" 2>/dev/null || true  # without bash-completion, only the functions

help_options() {
    grep -E '^ +-' | sed -E 's/^ +//; s/  .*//; s/ [A-Z].*//' | tr ',' '\n' |
        grep -oE '^-{1,2}[A-Za-z][A-Za-z0-9-]*' | sort -u
}

commands=$("$cli" --help 2>&1 | sed -n '/^Subcommands:/,$p' | grep -E '^  [a-z]' | awk '{print $1}')
for command in $commands; do
    grep -q "local commands=\".*\b$command\b" "$completion" || fail "the command $command is not completed"
    [ "$command" = help ] && continue
    offered=$(_korbalind_cli_options "$command" | tr ' ' '\n' | sort -u)
    listed=$("$cli" "$command" --help 2>&1 | help_options)
    missing=$(comm -13 <(echo "$offered") <(echo "$listed"))
    [ -z "$missing" ] || fail "$command: --help lists $(echo $missing), which completion does not offer"
    for extra in $(comm -23 <(echo "$offered") <(echo "$listed")); do
        fail "$command: completion offers $extra, which --help does not list"
    done
done
# What a technician gets at the Tab key, without bash-completion installed as with it.
complete_line() {  # words... (the last one is being completed)
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _korbalind_cli
    echo "${COMPREPLY[*]}"
}
[ "$(complete_line korbalind-cli dow)" = download ] || fail "'dow' does not complete to download"
[ "$(complete_line korbalind-cli download --pa)" = --passes ] || fail "'--pa' is not --passes"
[ "$(complete_line korbalind-cli upload --type a)" = "app all" ] || fail "--type a: not app all"
[ "$(complete_line korbalind-cli download -p COM.0)" != "" ] || fail "-p offers no COM ports"

[ "$failures" -eq 0 ] || { echo "$failures problem(s) in the bash completion"; exit 1; }
echo "bash completion: every command and option of --help is offered"
