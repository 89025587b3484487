#!/usr/bin/env bash
# The bash completion of serialtest, ecusim and stallchart, with bash-completion's own helpers and each
# command line split into words as bash splits it ("--port=/dev/pt" is "--port", "=", "/dev/pt"):
#   completion-test.sh <completion file> <serialtest> <ecusim> <stallchart>
# Exits 77 (skipped) where bash-completion is not installed.
set -uo pipefail
completion=$1
serialtest=$(realpath "$2")
ecusim=$(realpath "$3")
stallchart=$(realpath "$4")
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "bash-completion is not installed ($helpers): skipped"
  exit 77
fi
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$completion"
failures=0

# complete_line <program> <line>: COMPREPLY for the end of the line, asked as bash asks: COMP_LINE and
# COMP_POINT, and COMP_WORDS split at blanks and at "=" and ":" (each a word of its own).
complete_line() {
  local program=$1 line=$2
  COMP_LINE="$program $line"
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=()
  local word rest
  read -r -a blanks <<<"$COMP_LINE"
  for word in "${blanks[@]}"; do
    while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
      [ -n "${BASH_REMATCH[1]}" ] && COMP_WORDS+=("${BASH_REMATCH[1]}")
      COMP_WORDS+=("${BASH_REMATCH[2]}")
      word=${BASH_REMATCH[3]}
    done
    [ -n "$word" ] && COMP_WORDS+=("$word")
  done
  # A line that ends in a blank asks for a new word.
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _serialtest "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect_all <what> <words...>: each word is among the completions.
expect_all() {
  local what=$1 word
  shift
  for word in "$@"; do
    [[ " ${COMPREPLY[*]} " == *" $word "* ]] || fail "$what: no \"$word\" among: ${COMPREPLY[*]}"
  done
}
# expect_exactly <what> <words...>: the completions are these words, in any order.
expect_exactly() {
  local what=$1
  shift
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$what: \"$got\", not \"$want\""
}

dir=$(mktemp -d)
simulator=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  [ -n "$simulator" ] && kill "$simulator" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# A pseudo-terminal to find among the serial devices: the simulator's.
"$ecusim" >"$dir/device" 2>/dev/null &
simulator=$!
for _ in $(seq 100); do
  [ -s "$dir/device" ] && break
  sleep 0.05
done
pty=$(head -n 1 "$dir/device")
[[ $pty == /dev/pts/* ]] || fail "the simulator named no pseudo-terminal: \"$pty\""

mkdir "$dir/work" "$dir/work/logs"
touch "$dir/work/result.json" "$dir/work/serialtest-2026.12.15-10.00.00.txt"
cd "$dir/work" || exit 1

# Options, from each program's help.
complete_line "$serialtest" "--"
expect_all "serialtest options" --port --count --command --length --wait --budget --baud --reader --json \
  --svg --log-dir --list --help --version --no-resync --reopen
complete_line "$serialtest" "-"
expect_all "serialtest short options" -p -n -c -l -w -b -r -j -s -L -h -V
complete_line "$serialtest" "--po"
expect_exactly "--po" --port
complete_line "$ecusim" "--"
expect_all "ecusim options" --command --length --baud --split --vanish --port --link --help --version
complete_line "$ecusim" "-"
expect_all "ecusim short options" -h -V
complete_line "$stallchart" "--"
expect_all "stallchart options" --output --help --version

# Values, after the option as its own word and in the --name=value form. Each case: program, line, and
# the exact completions ("PTY" stands for the simulator's device, which must be among them).
while IFS='|' read -r program line want; do
  case $program in
    serialtest) path=$serialtest ;;
    ecusim) path=$ecusim ;;
    stallchart) path=$stallchart ;;
  esac
  complete_line "$path" "$line"
  if [ "$want" = PTY ]; then
    expect_all "$program $line" "$pty"
    for reply in "${COMPREPLY[@]}"; do
      [[ $reply == /dev/* ]] || fail "$program $line: \"$reply\" is no device"
    done
  else
    # shellcheck disable=SC2086 # the wanted words are blank-separated
    expect_exactly "$program $line" $want
  fi
done <<EOF2
serialtest|--baud |4800 9600 19200 38400 57600 115200
serialtest|-r 1|19200 115200
serialtest|--baud=5|57600
serialtest|--reader |prompt sleep
serialtest|--reader=s|sleep
serialtest|--port /dev/pt|PTY
serialtest|--port=/dev/pt|PTY
serialtest|-p /dev/pt|PTY
serialtest|--json res|result.json
serialtest|--json=res|result.json
serialtest|-s res|result.json
serialtest|--log-dir |logs
serialtest|--log-dir=l|logs
serialtest|-n |
serialtest|--count=|
serialtest|-c |
serialtest|res|
serialtest|/dev/pt|PTY
serialtest|-n 5 /dev/pt|PTY
serialtest|--reopen res|
serialtest|--reopen /dev/pt|PTY
serialtest|--no-resync res|
ecusim|--port=/dev/pt|PTY
ecusim|--link res|result.json
ecusim|--baud |4800 9600 19200 38400 57600 115200
ecusim|--length |
ecusim|--vanish |
ecusim|--split=|
stallchart|-o res|result.json
stallchart|--output=res|result.json
stallchart|seri|serialtest-2026.12.15-10.00.00.txt
EOF2

[ $failures -eq 0 ] && echo "bash completion: all cases passed"
exit $((failures > 0))
