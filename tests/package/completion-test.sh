#!/usr/bin/env bash
# The bash completion of serialtest, ecusim and stallchart, with bash-completion's own helpers and each
# command line split into words as bash splits it ("--port=/dev/pt" is "--port", "=", "/dev/pt"):
#   completion-test.sh <completion file> <serialtest> <ecusim> <stallchart> [<another user's pty>]
# A pseudo-terminal of another user, where given, must never be offered for a port.
# Exits 77 (skipped) where bash-completion is not installed.
set -uo pipefail
completion=$1
serialtest=$(realpath "$2")
ecusim=$(realpath "$3")
stallchart=$(realpath "$4")
foreign_pty=${5:-}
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
  --svg --log-dir --list --help --version --no-resync --reopen --limit --csv --metrics --label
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
  # Other tests open and close pseudo-terminals meanwhile, as other users too, so a number can change
  # hands while this completes: a terminal counts as another user's only when it was theirs, the same
  # one, before and after.
  owners_before=$(stat -c '%n %i %u' /dev/pts/[0-9]* 2>/dev/null)
  complete_line "$path" "$line"
  owners_after=$(stat -c '%n %i %u' /dev/pts/[0-9]* 2>/dev/null)
  if [ "$want" = PTY ]; then
    expect_all "$program $line" "$pty"
    for reply in "${COMPREPLY[@]}"; do
      [[ $reply == /dev/* ]] || fail "$program $line: \"$reply\" is no device"
      if [[ $reply == /dev/pts/* ]]; then
        entry_before=$(grep -m 1 "^$reply " <<<"$owners_before")
        entry_after=$(grep -m 1 "^$reply " <<<"$owners_after")
        [[ -z $entry_before || $entry_before != "$entry_after" || ${entry_before##* } == "$(id -u)" ]] ||
          fail "$program $line: \"$reply\" is another user's terminal"
      fi
      [[ $reply != "$foreign_pty" ]] || fail "$program $line: offers $foreign_pty, another user's terminal"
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
serialtest|--limit |dropped= p99= max= rate= share= outages= outage= lineErrors= outOfStep=
serialtest|--limit=o|outages= outage= outOfStep=
serialtest|--limit dropped=|
serialtest|--limit p99=4|
serialtest|--csv res|result.json
serialtest|--metrics=res|result.json
serialtest|--label |
serialtest|--label=/dev/pt|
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

# The devices offered for a port, in a tree of sysfs and /dev made for it: the ports --list shows, their
# stable names and one's own pseudo-terminals; no empty UART slot, no console, no other user's session,
# no terminal without a device behind it (the virtual consoles).
sys=$dir/sys
dev=$dir/dev
mkdir -p "$sys/class/tty" "$sys/devices" "$dev/serial/by-id" "$dev/serial/by-path" "$dev/pts"
for name in ttyS0 ttyS1 ttyS2 ttyUSB0 ttyACM0 ttyAMA0 tty1; do
  mkdir -p "$sys/class/tty/$name" "$sys/devices/$name"
  [ "$name" = tty1 ] || ln -s "../../../devices/$name" "$sys/class/tty/$name/device"
  touch "$dev/$name"
done
mkdir -p "$sys/class/tty/console"
echo "ttyS0" >"$sys/class/tty/console/active"
# ttyS0 holds the console, ttyS1 is a slot where no UART was found.
echo 4 >"$sys/class/tty/ttyS0/type"
echo 0 >"$sys/class/tty/ttyS1/type"
echo 4 >"$sys/class/tty/ttyS2/type"
# A port whose node is missing (a container's /dev) is no device to offer.
mkdir -p "$sys/class/tty/ttyUSB1"
ln -s ../../../devices/ttyUSB0 "$sys/class/tty/ttyUSB1/device"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
ln -s ../../ttyACM0 "$dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"
ln -s ../../ttyUSB9 "$dev/serial/by-id/usb-gone-if00-port0"
touch "$dev/pts/3"
# Only root can give a file to another user: there, the session of another user (nobody's).
if [ "$(id -u)" -eq 0 ]; then
  touch "$dev/pts/4"
  chown 65534 "$dev/pts/4"
fi
by_id=$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
by_path=$dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0
while IFS='|' read -r prefix want; do
  mapfile -t COMPREPLY < <(_serialtest_devices "$prefix" "$sys" "$dev")
  # shellcheck disable=SC2086 # the wanted words are blank-separated
  expect_exactly "devices beginning with \"$prefix\"" $want
done <<EOF2
$dev/|$dev/ttyS2 $dev/ttyUSB0 $dev/ttyACM0 $dev/ttyAMA0 $by_id $by_path $dev/pts/3
$dev/ttyS|$dev/ttyS2
$dev/ttyU|$dev/ttyUSB0
$dev/serial/|$by_id $by_path
$dev/pts/|$dev/pts/3
$dev/pts/4|
$dev/tty1|
EOF2

[ $failures -eq 0 ] && echo "bash completion: all cases passed"
exit $((failures > 0))
