#!/usr/bin/env bash
# A second launch of halvane-shell-demo with a bare environment (no session bus, no display)
# hands its arguments to the running one, prints nothing and exits 0.
#   handover_test.sh HALVANE_SHELL_DEMO
set -euo pipefail
demo=$1
dir=$(mktemp -d)
chmod 700 "$dir"
pid= xvfb=
cleanup() {
    for p in $pid $xvfb; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT

# Waits up to 30 s for a line in the primary's output.
wait_for() {
    for _ in $(seq 300); do
        grep -qxF "$1" "$dir/out" && return 0
        sleep 0.1
    done
    echo "handover_test: no \"$1\" from the running instance; it printed:" >&2
    cat "$dir/out" >&2
    return 1
}

# A private X server; it names the display it picked on fd 3.
Xvfb -displayfd 3 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
DISPLAY=:$(head -n1 "$dir/display") HALVANE_INSTANCE_DIR=$dir "$demo" --hidden >"$dir/out" 2>/dev/null &
pid=$!
wait_for ready

second=$(cd / && env -i HALVANE_INSTANCE_DIR="$dir" "$demo" one "two three" --hidden)
status=$?
[ "$status" -eq 0 ] || { echo "handover_test: the second launch ended with $status" >&2; exit 1; }
[ -z "$second" ] || { echo "handover_test: the second launch printed: $second" >&2; exit 1; }
wait_for "handover: one two three --hidden"
echo "1 passed, 0 failed"
