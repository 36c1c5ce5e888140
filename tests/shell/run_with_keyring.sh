#!/bin/sh
# Runs a test program under a private session bus with a gnome-keyring daemon of its own, its
# keyring unlocked in a temporary home, so the real Secret Service is exercised without prompts
# and without touching the user's keyring.
#   run_with_keyring.sh PROGRAM [ARGS...]
set -eu
if [ -z "${SONVELLA_KEYRING_INNER:-}" ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  SONVELLA_KEYRING_INNER=1 HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/run" dbus-run-session -- "$0" "$@"
  exit $?
fi
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The daemon creates the login keyring with this password and leaves it unlocked.
printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets > /dev/null
# The keyring daemon is left to the bus session, which ends it when the program ends.
SONVELLA_TEST_KEYRING=1 "$@"
