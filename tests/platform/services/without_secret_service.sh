#!/bin/sh
# Runs a test twice where no Secret Service can be reached: on a private
# session bus that can start no service, then with no session bus at all.
set -eu
HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d) TMPDIR=$(mktemp -d)
export HOME XDG_RUNTIME_DIR TMPDIR XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
chmod 700 "$XDG_RUNTIME_DIR"
config=$(mktemp)
trap 'rm -rf "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$config"' EXIT
cat > "$config" <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
dbus-run-session --config-file="$config" -- "$@" </dev/null
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY "$@" </dev/null
