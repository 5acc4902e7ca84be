#!/bin/sh
# `make run` without a display: scripts/run starts its own X server and everything else, prints
# its lines in order, takes the screenshot, and a Ctrl-C (SIGINT) stops it all with status 0.
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb openbox dbus-daemon gnome-keyring-daemon setsid; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: no $tool"; exit 77; }
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# A non-interactive shell's background jobs ignore SIGINT: give the script a terminal's Ctrl-C.
env -u DISPLAY --default-signal=INT "$root/scripts/run" >"$out" 2>&1 &
pid=$!
i=0
until grep -qE "^(main window screenshot|no screenshot)" "$out"; do
    i=$((i + 1))
    if [ $i -gt 1200 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: scripts/run did not get to its screenshot"; cat "$out"; kill "$pid" 2>/dev/null; exit 1
    fi
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
cat "$out"
[ "$status" = 0 ] || { echo "FAIL: scripts/run ended with $status after SIGINT"; exit 1; }
expected='^no DISPLAY: running on a private X server :[0-9]+ with openbox
^rendezvous listening on 127\.0\.0\.1:[0-9]+
^account service listening on http://127\.0\.0\.1:[0-9]+$
^brellix-desktop running \(pid [0-9]+\) on display :[0-9]+; stop with Ctrl-C$
^main window screenshot: build/run/main-window\.png$'
n=1
echo "$expected" | while read -r pattern; do
    sed -n "${n}p" "$out" | grep -qE "$pattern" || { echo "FAIL: line $n does not match $pattern"; exit 1; }
    n=$((n + 1))
done || exit 1
app=$(sed -nE 's/^brellix-desktop running \(pid ([0-9]+)\).*/\1/p' "$out")
if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    echo "FAIL: the application still runs"; exit 1
fi
echo "ok"
