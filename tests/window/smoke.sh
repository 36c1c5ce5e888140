#!/usr/bin/env bash
# Starts the real program with its window under a virtual X screen, waits until the page is drawn,
# saves a screenshot of the window and checks that the picture isn't blank. Then checks that a
# second start hands over to the running window and ends, that the window state was saved, and
# that the page's full-screen commands really fill the screen with the window and give it back.
# Usage: smoke.sh PROGRAM ARTIFACTS_FOLDER
set -euo pipefail
program=$1
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v Xvfb >/dev/null; then
  echo "smoke: Xvfb is missing (scripts/setup installs it)" >&2
  exit 77
fi

work=$(mktemp -d)
xvfb_pid="" wm_pid="" program_pid="" session_pid=""
# The web view's helper processes end a moment after the program and may still be writing
# into the cache folder, so removal is retried; a leftover temporary folder never decides the
# result, which stays the one the checks gave.
cleanup() {
  local status=$?
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$session_pid" ] && wait "$session_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.5
  done
  [ -e "$work" ] && echo "smoke: left $work behind" >&2
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "smoke: $*" >&2
  echo "--- program's standard error:" >&2
  cat "$work/program.err" >&2 2>/dev/null || true
  exit 1
}
# Polls a condition every 0.2 s for at most $1 seconds.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# A screen of its own on a free display number, writing its frame buffer to a file we can read.
mkdir -p "$work/fb"
Xvfb -displayfd 3 -screen 0 1280x800x24 -fbdir "$work/fb" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || { cat "$work/xvfb.err" >&2; fail "Xvfb didn't start"; }
export DISPLAY=":$(head -n1 "$work/display")"

# A window manager, as on a desktop: without one nothing grants a request for full screen.
for tool in openbox xprop xwininfo; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
openbox --sm-disable >"$work/wm.out" 2>"$work/wm.err" &
wm_pid=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 60 wm_running || { cat "$work/wm.err" >&2; fail "the window manager didn't start"; }

# Fresh folders, so the run sees a first start and leaves nothing behind.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# SONVELLA_TEST_ENTRY: a one-time address of the test's own on the second line.
export SONVELLA_PORT=0 NO_AT_BRIDGE=1 SONVELLA_TEST_ENTRY=1
# No shader cache: nothing writes into the folders after the window is gone.
export MESA_SHADER_CACHE_DISABLE=true MESA_GLSL_CACHE_DISABLE=true
# Nothing outside this machine is ever reached.
export SONVELLA_SERVER=http://127.0.0.1:9 SONVELLA_UPDATE_MANIFEST_URL=http://127.0.0.1:9/downloads/sonvella-latest.json
unset WAYLAND_DISPLAY SONVELLA_HEADLESS DBUS_SESSION_BUS_ADDRESS

# A private session bus when one can be had, as on a desktop.
run_in_session=()
command -v dbus-run-session >/dev/null && run_in_session=(dbus-run-session --)
"${run_in_session[@]}" bash -c 'echo $$ >"$1"; exec "$2"' _ "$work/program.pid" "$program" \
  >"$work/program.out" 2>"$work/program.err" &
session_pid=$!
wait_for 10 test -s "$work/program.pid" || fail "the program didn't start"
program_pid=$(cat "$work/program.pid")

wait_for 60 test -s "$work/program.out" || fail "the program printed no address"
address=$(head -n1 "$work/program.out")
# The page's host name carries this install's own label.
[[ "$address" =~ ^http://([0-9a-f]{32}\.sonvella\.localhost):([0-9]+)/ ]] || fail "unexpected first line: $address"
host=${BASH_REMATCH[1]}
port=${BASH_REMATCH[2]}

# The origin answers (any status: health checks need the window's session cookie).
origin_answers() {
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 \
    --resolve "$host:$port:127.0.0.1" "http://$host:$port/healthz" || true)
  [ "$status" != "000" ] && [ -n "$status" ]
}
wait_for 30 origin_answers || fail "the origin at port $port doesn't answer"

# The screen is 1280 by 800, smaller than the window's first size: the window opens within it.
# A blank window or an empty screen has one or two colours; a drawn page has many more.
mkdir -p "$artifacts"
shot() { /usr/bin/python3 "$here/screenshot.py" "$work/fb/Xvfb_screen0" "$artifacts/smoke.png" 0 0 1280 800; }
page_drawn() {
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended early"
  [ "$(shot)" -ge 8 ]
}
wait_for 60 page_drawn || fail "the window stayed blank ($(shot) colours); see $artifacts/smoke.png"
echo "smoke: page drawn with $(shot) colours, saved to $artifacts/smoke.png"

# A second start brings the running window forward and ends with 0; the first keeps running.
second_status=0
timeout 30 "${run_in_session[@]}" "$program" >"$work/second.out" 2>"$work/second.err" || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with $second_status: $(cat "$work/second.err")"
kill -0 "$program_pid" 2>/dev/null || fail "the first instance ended after the second start"

# The window's size is saved shortly after it settles: with room for a frame, within the screen.
state_file="$XDG_CONFIG_HOME/sonvella/.window-state.json"
wait_for 10 grep -q '"width":' "$state_file" 2>/dev/null || fail "no window state in $state_file"
echo "smoke: window state saved: $(cat "$state_file")"
/usr/bin/python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); sys.exit(not (s["x"] >= 0 and s["y"] >= 0 and s["x"] + s["width"] <= 1280 and s["y"] + s["height"] <= 800))' \
  "$state_file" || fail "the window doesn't fit the 1280x800 screen: $(cat "$state_file")"

# Full screen on and off through the page's bridge, as the full player's button asks for it: the
# shell's answer and the window as the X server and the window manager see it must agree.
wait_for 10 test "$(wc -l <"$work/program.out")" -ge 2 || fail "no address of the test's own"
entry=$(sed -n 2p "$work/program.out")
origin="http://$host:$port"
jar="$work/cookies"
to_origin=(curl -sS --max-time 10 --resolve "$host:$port:127.0.0.1" -b "$jar" -c "$jar")
[ "$("${to_origin[@]}" -o /dev/null -w '%{http_code}' "$entry")" = 303 ] || fail "the test's address was refused"
key=$("${to_origin[@]}" "$origin/" | /usr/bin/python3 -c '
import html, re, sys
found = re.search(r"<meta name=\"sonvella-invoke-key\" content=\"([^\"]+)\">", sys.stdin.read())
print(html.unescape(found.group(1)) if found else "")')
[ -n "$key" ] || fail "the entry page carries no invoke key"
invoke() {
  "${to_origin[@]}" -X POST -H 'Content-Type: application/json' -H "X-Sonvella-Invoke-Key: $key" \
    -H 'X-Sonvella-Window: main' --data-binary "$2" "$origin/__ipc/plugin:window|$1"
}
window=$(xwininfo -name Sonvella | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
[ -n "$window" ] || fail "no window named Sonvella"
# The window carries the program's icon (the task switcher and the title bar draw it) and the class
# its desktop entry names, so that desktops match the two.
# xprop draws each icon of the property as a picture headed "Icon (W x H):".
icon_sizes=$(xprop -id "$window" _NET_WM_ICON | grep -a -o 'Icon ([0-9]* x [0-9]*)' | tr -d 'Icon() ' | tr '\n' ' ' || true)
[[ " $icon_sizes " == *" 32x32 "* ]] || fail "the window has no icon of 32 by 32 (_NET_WM_ICON: ${icon_sizes:-none})"
echo "smoke: the window's icon comes in $icon_sizes"
entry_class=$(sed -n 's/^StartupWMClass=//p' "$here/../../apps/desktop/sonvella.desktop")
xprop -id "$window" WM_CLASS | grep -q "\"$entry_class\"" ||
  fail "the window's class $(xprop -id "$window" WM_CLASS) isn't the desktop entry's $entry_class"
window_fills_screen() {
  local geometry
  geometry=$(xwininfo -id "$window" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}')
  [ "$geometry" = 1280x800 ]
}
wm_says_full_screen() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
shell_says() { [ "$(invoke is_fullscreen '{}')" = "$1" ]; }
full_screen() { shell_says true && wm_says_full_screen && window_fills_screen; }
windowed() { shell_says false && ! wm_says_full_screen && ! window_fills_screen; }
windowed || fail "the window fills the screen before it was asked to"

answer=$(invoke set_fullscreen '{"value":true}')
[ "$answer" = null ] || fail "full screen on answered $answer"
wait_for 20 full_screen ||
  fail "the window didn't go full screen: shell says $(invoke is_fullscreen '{}'), $(xprop -id "$window" _NET_WM_STATE), $(xwininfo -id "$window" | grep -E 'Width|Height' | tr -s ' \n' ' ')"
shot >/dev/null
cp "$artifacts/smoke.png" "$artifacts/smoke-fullscreen.png"
echo "smoke: full screen on, saved to $artifacts/smoke-fullscreen.png"

answer=$(invoke set_fullscreen '{"value":false}')
[ "$answer" = null ] || fail "full screen off answered $answer"
wait_for 20 windowed ||
  fail "the window stayed full screen: shell says $(invoke is_fullscreen '{}'), $(xprop -id "$window" _NET_WM_STATE), $(xwininfo -id "$window" | grep -E 'Width|Height' | tr -s ' \n' ' ')"
echo "smoke: full screen off, the window is back to $(xwininfo -id "$window" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}')"
