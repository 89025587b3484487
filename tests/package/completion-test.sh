#!/usr/bin/env bash
# The bash completion of serialtest, in a plain bash (no bash-completion package needed):
#   completion-test.sh <completion file> <serialtest>
# It completes the options the program lists, file names where a file is asked, nothing for a number.
set -uo pipefail
completion=$1
program=$2
# shellcheck source=/dev/null
source "$completion"
failures=0

# complete <words...>: COMPREPLY for the last word, as bash would ask for it.
complete_words() {
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _serialtest
}
expect() {
  local what=$1
  shift
  local got=" ${COMPREPLY[*]} "
  for word in "$@"; do
    if [[ $got != *" $word "* ]]; then
      echo "FAIL: $what: no \"$word\" among: ${COMPREPLY[*]}"
      failures=$((failures + 1))
    fi
  done
}

complete_words --
expect "options" --port --count --command --length --wait --budget --json --svg --list --help --version
complete_words -
expect "short options" -p -n -c -l -w -b -j -s -L -h -V
complete_words --po
[ "${COMPREPLY[*]}" = "--port" ] || { echo "FAIL: --po completes to: ${COMPREPLY[*]}"; failures=$((failures + 1)); }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/result.json"
cd "$dir" || exit 1
complete_words --json res
expect "a file after --json" result.json
complete_words -p res
expect "a file after -p" result.json
complete_words -n ""
[ ${#COMPREPLY[@]} -eq 0 ] || { echo "FAIL: a number completes to: ${COMPREPLY[*]}"; failures=$((failures + 1)); }

[ $failures -eq 0 ] && echo "bash completion: all cases passed"
exit $((failures > 0))
