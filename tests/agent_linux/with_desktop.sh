#!/bin/sh
# Runs the given command on a private session bus (where GTK windows start the accessibility bus
# and registry) in a throw-away home. Exit 77 (skipped) when the tools are missing.
set -eu
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v Xvfb >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
# GTK leaves its accessibility bridge out when this is set.
unset NO_AT_BRIDGE
HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" \
    dbus-run-session -- "$@"
