#!/bin/sh
# Runs client.mjs in a private mount namespace whose /run/user/UID is a fresh 0700 folder, so that
# the bridge's default socket path is the test's own. Skips (77) without node, the npm packages,
# root or unshare.
dir=$(cd "$(dirname "$0")" && pwd)
# The script to run: a first argument ending in .mjs (a name in this folder or a full path), else
# client.mjs.
case "$1" in /*.mjs) script=$1; shift ;; *.mjs) script=$dir/$1; shift ;; *) script=$dir/client.mjs ;; esac
command -v node >/dev/null 2>&1 || { echo "SKIP: no node"; exit 77; }
[ -d "$dir/node_modules/@modelcontextprotocol/sdk" ] || { echo "SKIP: run npm ci --prefix tests/mcp_client"; exit 77; }
[ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 || { echo "SKIP: needs root and unshare"; exit 77; }
unshare --mount --propagation private true 2>/dev/null || { echo "SKIP: no mount namespaces here"; exit 77; }
exec unshare --mount --propagation private sh -c '
    set -e
    if [ -d /run/user ]; then mount -t tmpfs -o mode=0755 tmpfs /run/user
    else mount -t tmpfs -o mode=0755 tmpfs /run; mkdir /run/user; fi
    mkdir -m 0700 /run/user/0
    exec node "$@"' sh "$script" "$@"
