#!/bin/sh
# Runs a test file of the agent rig (agent_rig.mjs) through run.sh. Skips (77) without an X
# server or openbox; run.sh skips without node, the npm packages, root or unshare.
dir=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: no $tool"; exit 77; }
done
exec "$dir/run.sh" "$@"
