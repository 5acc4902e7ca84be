#!/bin/bash
# The update path through the application's command table (halvane-binding run) against
# halvane-account --updates: an archive whose program is a marker installs, current moves, and
# the marker runs in place of the process with no arguments and only descriptors 0-2; archives
# with a link or a device fail with current unchanged; a second install finds nothing.
# usage: binding_restart_test.sh HALVANE_BINDING HALVANE_ACCOUNT
set -u
binding=$1 account=$2
work=$(mktemp -d /tmp/halvane-binding-update-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The reply line of command NAME with seq N (members in any order).
reply() { grep '"reply":"'"$2"'"' "$1" | grep '"seq":'"$3"'[,}]'; }

# The release signer and the releases.
minisign -G -W -p "$work/k.pub" -s "$work/k.sec" >/dev/null 2>&1 || fail "minisign cannot make a key"
release() {  # release CHANNEL VERSION TREE
    local dir="$work/releases/$1/$2"
    mkdir -p "$dir"
    tar -C "$3" -czf "$dir/linux-x86_64.tar.gz" . || fail "tar"
    minisign -S -s "$work/k.sec" -m "$dir/linux-x86_64.tar.gz" \
        -t "$(printf 'timestamp:1\tfile:linux-x86_64.tar.gz\tversion:%s' "$2")" >/dev/null 2>&1 || fail "sign"
}
mkdir -p "$work/good/bin" "$work/linked/bin"
cat > "$work/good/bin/brellix-desktop" <<'MARK'
#!/usr/bin/python3
# The marker: its arguments and its open descriptors (fstat opens nothing).
import os, sys
fds = []
for fd in range(0, 1024):
    try:
        os.fstat(fd)
        fds.append(fd)
    except OSError:
        pass
print("marker args=%s fds=%s" % (sys.argv[1:], fds), flush=True)
MARK
chmod 755 "$work/good/bin/brellix-desktop"
cp "$work/good/bin/brellix-desktop" "$work/linked/bin/"
ln -s /etc/passwd "$work/linked/escape"
release beta 3.0.0 "$work/linked"

# The account service with the update routes.
"$account" --listen 127.0.0.1:0 --state "$work/state" --updates "$work/releases" > "$work/account.log" 2>&1 &
pids+=($!)
for _ in $(seq 500); do grep -q '^listening on ' "$work/account.log" && break; sleep 0.02; done
base=$(sed -n 's/^listening on //p' "$work/account.log")
[ -n "$base" ] || fail "the account service did not start"

root="$work/root"
mkdir -p "$root"
export BRELLIX_API_URL="$base" ZENTRA_UPDATER_ROOT="$root" ZENTRA_UPDATER_PUBKEY="$(base64 -w0 "$work/k.pub")"

# One run of the tool: sends each line after the previous reply came.
session() {  # session OUT LINE...
    local out=$1; shift
    coproc TOOL { "$binding" run --data "$work/data" 2>"$out.err"; }
    local tool_pid=$TOOL_PID
    exec {to}>&"${TOOL[1]}" {from}<&"${TOOL[0]}"
    eval "exec ${TOOL[1]}>&- ${TOOL[0]}<&-"  # only the copies stay, so closing one ends the input
    : > "$out"
    for line in "$@"; do
        echo "$line" >&$to
        local seq; seq=$(sed -n 's/.*"seq":\([0-9]*\).*/\1/p' <<<"$line")
        while IFS= read -r -t 20 got <&$from; do
            echo "$got" >> "$out"
            case "$got" in *'"seq":'"$seq"[,}]*|marker*) break ;; esac
        done
    done
    exec {to}>&-
    while IFS= read -r -t 20 got <&$from; do echo "$got" >> "$out"; done
    exec {from}<&-
    wait "$tool_pid" 2>/dev/null
}

# An archive with a link is refused whole.
session "$work/linked.out" \
    '{"cmd":"updater_config","seq":1}' \
    '{"cmd":"updater_check","args":{"channel":"beta"},"seq":2}' \
    '{"cmd":"updater_download","args":{"onProgress":{"__channel__":1}},"seq":3}' \
    '{"cmd":"updater_install","seq":4}' \
    '{"cmd":"updater_install","seq":5}'
reply "$work/linked.out" updater_config 1 | grep -q '"ok":true' || fail "updater_config: $(cat "$work/linked.out")"
grep -q '"version":"3.0.0"' "$work/linked.out" || fail "no offer: $(cat "$work/linked.out")"
reply "$work/linked.out" updater_install 4 |
    grep -q '"error":"the archive holds an entry that is not a file or a folder"' ||
    fail "linked archive: $(cat "$work/linked.out")"
reply "$work/linked.out" updater_install 5 | grep -q '"error":"nothing to install"' || fail "second install"
[ ! -e "$root/current" ] || fail "current moved"
[ -z "$(ls -A "$root/versions")" ] || fail "a folder was left: $(ls -A "$root/versions")"

# The good archive installs and the marker runs in place of the tool.
release beta 4.0.0 "$work/good"
session "$work/good.out" \
    '{"cmd":"updater_check","args":{"channel":"beta"},"seq":1}' \
    '{"cmd":"updater_download","args":{"onProgress":{"__channel__":1}},"seq":2}' \
    '{"cmd":"updater_install","seq":3}'
grep -q '"version":"4.0.0"' "$work/good.out" || fail "no offer: $(cat "$work/good.out")"
grep '"channel":1' "$work/good.out" | grep -q '"received":' || fail "no progress"
[ "$(readlink "$root/current")" = "versions/4.0.0" ] || fail "current: $(readlink "$root/current")"
grep -qx 'marker args=\[\] fds=\[0, 1, 2\]' "$work/good.out" || fail "marker: $(cat "$work/good.out")"
grep -q '^offer beta 1.0.59 install=[0-9a-f]\{32\} -> 4.0.0$' "$work/account.log" || fail "offer line"
echo "ok"
