#!/bin/sh
# The ctest fixture's server started again in one folder, as ctest --repeat starts the fixture
# once per repeat: a server that answers is kept, one that does not is stopped before a new one
# starts, and the stop leaves none. A pid file naming some other process (a pid reused) leaves
# that process alone. The data a server kept on the memory file system goes with it.
# Usage: nvDbTestServer_restart_test.sh <nv_test_mariadb> <folder>
set -eu
P=$1
D=$2
alive() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
fail() { echo "$*" >&2; exit 1; }
other=
trap '"$P" stop "$D" >/dev/null 2>&1 || true; [ -z "$other" ] || kill "$other" 2>/dev/null || true' EXIT

"$P" start "$D"
first=$(cat "$D/server.pid")
store1=$(readlink "$D/store" || true)
"$P" start "$D"
[ "$(cat "$D/server.pid")" = "$first" ] || fail "the second start did not keep server $first"
alive "$first" || fail "the server ($first) does not run after the second start"
# A server that does not answer on the port the fixture names is replaced.
echo 1 > "$D/port"
"$P" start "$D"
second=$(cat "$D/server.pid")
[ "$second" != "$first" ] || fail "the third start kept server $first that does not answer"
! alive "$first" || fail "the server ($first) still runs after it was replaced"
[ -z "$store1" ] || [ "$store1" = "$(readlink "$D/store")" ] || [ ! -e "$store1" ] ||
    fail "the data of the replaced server is left in $store1"
store2=$(readlink "$D/store" || true)
alive "$second" || fail "the new server ($second) does not run"
"$P" stop "$D"
! alive "$second" || fail "the server ($second) still runs after the stop"
[ ! -e "$D" ] || fail "$D is left after the stop"
[ -z "$store2" ] || [ ! -e "$store2" ] || fail "$store2 is left after the stop"

mkdir -p "$D"
sleep 300 &
other=$!
echo "$other" > "$D/server.pid"
"$P" stop "$D"
alive "$other" || fail "the stop ended process $other, which is no server of $D"
echo "ok: server $first kept by a second start and stopped when it no longer answered"
