#!/usr/bin/env bash
# The Debian packages really installed with dpkg, used as root and as an ordinary user from their own
# folders, then purged. Safe on a shared machine: it runs in a mount namespace of its own (scripts/
# test-package starts it through unshare --mount) where /usr, /etc, /var, /root and /home are overlays
# whose changes go to a tmpfs; the machine's own folders and its dpkg database never change, and all
# of it vanishes with the namespace.
#   unshare --mount --propagation private installed-test.sh <programs .deb> <dev .deb> <source tree>
set -uo pipefail
programs_deb=$(realpath "$1")
dev_deb=$(realpath "$2")
source_tree=$(realpath "$3")
fail() {
  echo "installed: $*" >&2
  failures=$((failures + 1))
}
failures=0

# A mount namespace of our own, or nothing at all: never overlay the machine's folders in its own.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
  echo "installed-test.sh: not in a mount namespace of its own; start it through unshare --mount" >&2
  exit 1
fi
work=$(mktemp -d)
mount -t tmpfs tmpfs "$work" || exit 1
for dir in /usr /etc /var /root /home; do
  mkdir -p "$work/upper$dir" "$work/work$dir"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$work/upper$dir,workdir=$work/work$dir" "$dir" ||
    { echo "installed: cannot overlay $dir" >&2; exit 1; }
done

echo "-- dpkg -i"
DEBIAN_FRONTEND=noninteractive dpkg -i "$programs_deb" "$dev_deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; echo "installed: dpkg -i failed" >&2; exit 1; }
version=$(dpkg-query -W -f='${Version}' serialtest)
for program in serialtest ecusim stallchart; do
  for option in --version -V; do
    out=$("$program" "$option" 2>&1) || fail "$program $option failed"
    [ "$out" = "$program $version" ] || fail "$program $option says \"$out\""
  done
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
  man -w "$program" >/dev/null 2>&1 || fail "man finds no page for $program"
  width=$("$program" --help | awk '{ if (length($0) > w) w = length($0) } END { print w }')
  [ "$width" -lt 80 ] || fail "$program --help is $width columns wide"
  ! "$program" --help | grep -q $'\t' || fail "$program --help has tabs"
done

# run <user> <folder> <args...>: serialtest as that user, started from that folder; standard error in
# $work/err, the exit status in $status.
run() {
  local user=$1 folder=$2
  shift 2
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  runuser -u "$user" -- bash -c 'cd "$0" && exec serialtest "$@"' "$folder" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}
# The log named by the run's first line: in the folder expected, and a file there.
expect_log_in() {
  local what=$1 folder=$2 log
  log=$(sed -n 's/^[0-9:]*: Logger::initLog() Finished! - //p' "$work/err" | head -n 1)
  [[ $log == "$folder"/serialtest-*.txt ]] || fail "$what: the log is \"$log\", not in $folder: $(cat "$work/err")"
  [ -f "$log" ] || fail "$what: the log $log was not made"
  echo "   $what: $log"
}

echo "-- root, from its own folder"
mkdir -p /root/work
run root /root/work -p /nonexistent -n 1 -j result.json
[ $status -eq 1 ] || fail "root: a port that does not exist gives $status, not 1"
expect_log_in "root's scripted run" /root/.local/state/serialtest
grep -q '"logFile": "/root/.local/state/serialtest/serialtest-' /root/work/result.json ||
  fail "root: the JSON names no log in the state folder"
# The classic dialogue, its answers from a file.
printf '/nonexistent\n\n\n\n\n\n\n' >/root/work/answers
runuser -u root -- bash -c 'cd /root/work && serialtest <answers' >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "root: the dialogue ends with $status"
expect_log_in "root's dialogue" /root/.local/state/serialtest
run root /root/work -p /nonexistent -n 1 --log-dir /root/work/logs
expect_log_in "root's --log-dir" /root/work/logs

echo "-- an ordinary user, from their own folder"
useradd -m -d /home/sttester -s /bin/bash sttester || fail "useradd failed"
run sttester /home/sttester -p /nonexistent -n 1
expect_log_in "a user's scripted run" /home/sttester/.local/state/serialtest
[ "$(stat -c %a /home/sttester/.local/state/serialtest)" = 700 ] || fail "the user's log folder is not private"
run sttester /home/sttester -p /nonexistent -n 1 --log-dir /root/forbidden
grep -q "serialtest: cannot make the log file in /root/forbidden: Permission denied" "$work/err" ||
  fail "a log folder the user may not make is not said: $(cat "$work/err")"
! grep -q "Finished!" "$work/err" || fail "\"Finished!\" for a log that was not made"
# A real run against the simulated control unit, as that user.
runuser -u sttester -- bash -c 'cd ~ && exec ecusim --baud 19200 --link ecu' >"$work/ecusim.out" 2>/dev/null &
simulator=$!
for _ in $(seq 100); do
  [ -s "$work/ecusim.out" ] && break
  sleep 0.05
done
run sttester /home/sttester -p ecu -n 20 -j run.json
kill "$simulator" 2>/dev/null
wait "$simulator" 2>/dev/null
[ $status -eq 0 ] || fail "the user's run against ecusim ends with $status: $(cat "$work/err")"
grep -q '"receivedPacketCount": 20' /home/sttester/run.json || fail "the user's run did not receive 20 answers"
expect_log_in "a user's run against ecusim" /home/sttester/.local/state/serialtest
logs=$(find "$work/upper/usr" -name 'serialtest-*.txt')
[ -z "$logs" ] || fail "logs were written under /usr: $logs"

echo "-- the installed completion and development files"
bash "$source_tree/tests/package/completion-test.sh" /usr/share/bash-completion/completions/serialtest \
  /usr/bin/serialtest /usr/bin/ecusim /usr/bin/stallchart || fail "the installed completion"
# As the ordinary user, beside a pseudo-terminal of root's (a simulator's): the user's own are offered
# for a port, root's is not.
ecusim >"$work/root-ecusim.out" 2>/dev/null &
root_simulator=$!
for _ in $(seq 100); do
  [ -s "$work/root-ecusim.out" ] && break
  sleep 0.05
done
root_pty=$(head -n 1 "$work/root-ecusim.out")
[[ $root_pty == /dev/pts/* ]] || fail "root's simulator named no pseudo-terminal: \"$root_pty\""
cp "$source_tree/tests/package/completion-test.sh" /home/sttester/completion-test.sh
runuser -u sttester -- env TMPDIR=/home/sttester bash /home/sttester/completion-test.sh \
  /usr/share/bash-completion/completions/serialtest /usr/bin/serialtest /usr/bin/ecusim /usr/bin/stallchart \
  "$root_pty" || fail "the installed completion, as an ordinary user"
kill "$root_simulator" 2>/dev/null
wait "$root_simulator" 2>/dev/null
rm -f /home/sttester/completion-test.sh
for program in ecusim stallchart; do
  cmp -s /usr/share/bash-completion/completions/serialtest "/usr/share/bash-completion/completions/$program" ||
    fail "no completion installed for $program"
done
bash "$source_tree/tests/package/headers-compile.sh" g++ /usr/include/serialtest || fail "the installed headers"
if ! { cmake -S "$source_tree/tests/package/consumer" -B "$work/consumer" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" -j 2 >>"$work/consumer.log" 2>&1 && "$work/consumer/crc_only"; }; then
  cat "$work/consumer.log" >&2
  fail "the consumer does not build against the installed package"
fi

echo "-- dpkg --purge"
DEBIAN_FRONTEND=noninteractive dpkg --purge serialtest-dev serialtest >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
left=$(find "$work/upper/usr" "$work/upper/etc" "$work/upper/var" \( -type f -o -type l \) \
  \( -path '*serialtest*' -o -path "$work/upper/usr/*" \) 2>/dev/null)
[ -z "$left" ] || fail "purge left: $left"
echo "   left after purge: the users' own logs in /root/.local/state/serialtest and /home/sttester/.local/state/serialtest"

[ $failures -eq 0 ] && echo "-- installed, used as root and as a user, purged: all checks passed"
exit $((failures > 0))
