#!/bin/sh
# Runs the real-application tests (*.test.mjs under node --test, one rig per file) inside a
# private session bus and a private mount namespace whose /run/user/UID is a fresh 0700 folder,
# so the program's single-instance lock and sockets are the test's own. Skips (77) without root,
# unshare, Xvfb, openbox, WebKitWebDriver, xdotool or xprop.
#
#   run.sh APP RENDEZVOUS ACCOUNT XSHOT [TEST.mjs...]
#
# A rig file that wants a desktop tray host takes the stand-in's program from HALVANE_TRAY_HOST.
dir=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 4 ] || { echo "usage: run.sh APP RENDEZVOUS ACCOUNT XSHOT [TEST.mjs...]"; exit 2; }
export HALVANE_APP=$1 HALVANE_RV=$2 HALVANE_ACCOUNT=$3 HALVANE_XSHOT=$4
shift 4
for tool in node Xvfb openbox WebKitWebDriver dbus-run-session gnome-keyring-daemon xdotool xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: no $tool"; exit 77; }
done
[ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 || { echo "SKIP: needs root and unshare"; exit 77; }
unshare --mount --propagation private true 2>/dev/null || { echo "SKIP: no mount namespaces here"; exit 77; }
[ $# -gt 0 ] || set -- "$dir"/*.test.mjs
exec unshare --mount --propagation private sh -c '
    set -e
    if [ -d /run/user ]; then mount -t tmpfs -o mode=0755 tmpfs /run/user
    else mount -t tmpfs -o mode=0755 tmpfs /run; mkdir /run/user; fi
    mkdir -m 0700 /run/user/$(id -u)
    export XDG_RUNTIME_DIR=/run/user/$(id -u)
    exec dbus-run-session -- node --test --test-concurrency=1 "$@"' sh "$@"
