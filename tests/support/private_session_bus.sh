#!/usr/bin/env bash
# Runs a command on a private session bus (dbus-run-session) whose home, and
# so that of every service the bus starts (the settings store, the
# accessibility bus), is a temporary folder: what they write never lands in
# the user's home.
# usage: private_session_bus.sh <temp base> <command> [argument...]
set -euo pipefail
base="$1"
shift
mkdir -p "$base"
home="$(mktemp -d "$base/session-bus-home.XXXXXX")"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
  dbus-run-session -- "$@"
