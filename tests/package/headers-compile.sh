#!/usr/bin/env bash
# Every public header of the shared classes compiles on its own, included first in a file of its own
# (so it includes all it needs):
#   headers-compile.sh <compiler> <include root>
# The public headers are those the development package installs: the top-level *.h of platform/,
# services/, util/, serial/ and comm/ under the include root, *Internal.h excepted. wxWidgets base's
# flags come from wx-config.
set -uo pipefail
compiler=$1
root=$2
flags=$(wx-config --cxxflags base) || { echo "wx-config gives no flags for wxWidgets base"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
count=0
for folder in platform services util serial comm; do
  for header in "$root/$folder"/*.h; do
    [ -e "$header" ] || continue
    [[ $header == *Internal.h ]] && continue
    name=$folder/$(basename "$header")
    printf '#include "%s"\n' "$name" >"$tmp/unit.cpp"
    # shellcheck disable=SC2086 # wx-config's flags are several words
    if ! "$compiler" -std=c++17 -Wall -Wextra -fsyntax-only -I"$root" $flags "$tmp/unit.cpp" 2>"$tmp/errors"; then
      echo "FAIL: $name does not compile on its own:"
      head -n 20 "$tmp/errors"
      failures=$((failures + 1))
    fi
    count=$((count + 1))
  done
done
[ $count -gt 0 ] || { echo "no public header under $root"; exit 1; }
[ $failures -eq 0 ] && echo "public headers: each of $count compiles on its own"
exit $((failures > 0))
