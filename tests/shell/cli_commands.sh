#!/bin/sh
# The shell's commands through sonvella-cli and the real dispatcher, on fresh XDG folders:
# settings, the service address, desktop information, AutoPlay and the audio outputs.
#   cli_commands.sh PATH_TO_SONVELLA_CLI
set -eu
cli=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
unset SONVELLA_SERVER APPIMAGE
mkdir -p "$HOME"
failures=0

# The answer line of one command (events before it are left out).
invoke() { "$cli" invoke "$@" 2>/dev/null | grep -E '^\{"(answer|error)"' | tail -n 1; }

expect() {
  got=$(invoke "$2" "${3:-{\}}")
  if [ "$got" = "$4" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"; echo "     expected: $4"; echo "     got:      $got"
    failures=$((failures + 1))
  fi
}

defaults='{"folder":"'"$HOME"'/Music/Sonvella","ejectWhenDone":true,"ripOnInsert":false,"addToSonvella":false,"format":"flac","quality":{"mp3":"320","aacKbps":192},"readSpeed":null,"offsets":{},"offsetSeen":{},"account":null,"autoplayBefore":null,"autoplayOffered":false}'
expect "get_settings on a fresh folder answers the defaults" get_settings '{}' "{\"answer\":$defaults}"
[ ! -e "$XDG_DATA_HOME/sonvella/settings.json" ] && echo "ok   get_settings wrote nothing" || { echo "FAIL get_settings wrote the file"; failures=$((failures + 1)); }

saved='{"folder":"/rips","ejectWhenDone":false,"ripOnInsert":true,"addToSonvella":true,"format":"aac","quality":{"mp3":"v0","aacKbps":160},"readSpeed":24,"offsets":{},"offsetSeen":{},"account":null,"autoplayBefore":null,"autoplayOffered":true}'
expect "save_settings" save_settings "{\"settings\":$saved}" '{"answer":null}'
expect "get_settings answers what was saved" get_settings '{}' "{\"answer\":$saved}"
expect "save_settings refuses an unknown format" save_settings '{"settings":{"format":"ogg"}}' \
  '{"error":"invalid args `settings` for command `save_settings`: unknown variant `ogg`, expected one of `flac`, `alac`, `wav`, `aiff`, `mp3`, `aac`"}'

expect "desktop_info" desktop_info '{}' \
  '{"answer":{"server":"https://kestle.sonvella.com","ownServer":false,"signedIn":false,"own":null,"version":"0.4.74","platform":"linux"}}'
expect "set_server stores another address" set_server '{"server":"my.server.example//"}' '{"answer":"https://my.server.example"}'
expect "desktop_info follows it" desktop_info '{}' \
  '{"answer":{"server":"https://my.server.example","ownServer":true,"signedIn":false,"own":null,"version":"0.4.74","platform":"linux"}}'
expect "set_server without an address goes back" set_server '{}' '{"answer":"https://kestle.sonvella.com"}'

# A desktop.json cut short: what its whole members hold still counts, and the next change keeps the
# damaged file aside under a name of its own (a second damage beside the first) before it writes.
desktop_json="$XDG_DATA_HOME/sonvella/desktop.json"
own='{"kind":"subsonic","server":"https://own.example","username":"ada","userId":"","deviceId":""}'
cut_desktop() { printf '{\n  "own": %s,\n  "server": "https://cut.exa' "$own" > "$desktop_json"; }
desktop_copies() { find "$XDG_DATA_HOME/sonvella" -maxdepth 1 -name 'desktop.json.bad-*' | sort; }
check_line() {
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1"; echo "     expected: $2"; echo "     got:      $3"; failures=$((failures + 1)); fi
}
for round in 1 2; do
  cut_desktop
  lines=$("$cli" invoke set_server "{\"server\":\"kept$round.example\"}" 2>/dev/null)
  check_line "round $round: set_server over a cut desktop.json" "{\"answer\":\"https://kept$round.example\"}" \
    "$(echo "$lines" | grep -E '^\{"(answer|error)"' | tail -n 1)"
  check_line "round $round: the page is told" '{"event":"files-kept-aside","payload":null}' \
    "$(echo "$lines" | grep -F '"files-kept-aside"' || true)"
  check_line "round $round: the own server it held is kept" "$own" \
    "$(node -e 'console.log(JSON.stringify(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).own))' "$desktop_json")"
  check_line "round $round: one more copy kept aside" "$round" "$(desktop_copies | wc -l)"
  check_line "round $round: the copy holds the damaged bytes" "$(cut_desktop; cat "$desktop_json")" "$(cat "$(desktop_copies | tail -n 1)")"
done
rm -f "$desktop_json"

expect "cd_autoplay before" cd_autoplay '{}' '{"answer":false}'
expect "set_cd_autoplay on" set_cd_autoplay '{"on":true}' '{"answer":null}'
expect "cd_autoplay after on" cd_autoplay '{}' '{"answer":true}'
grep -qx 'x-content/audio-cdda=sonvella-autoplay.desktop' "$XDG_CONFIG_HOME/mimeapps.list" \
  && echo "ok   mimeapps.list names the program" || { echo "FAIL mimeapps.list"; failures=$((failures + 1)); }
expect "set_cd_autoplay off" set_cd_autoplay '{"on":false}' '{"answer":null}'
expect "cd_autoplay after off" cd_autoplay '{}' '{"answer":false}'
[ ! -e "$XDG_DATA_HOME/applications/sonvella-autoplay.desktop" ] && echo "ok   desktop entry removed" \
  || { echo "FAIL desktop entry left"; failures=$((failures + 1)); }

expect "audio_outputs" audio_outputs '{}' '{"answer":[]}'
expect "audio_output_set" audio_output_set '{"id":1}' '{"error":"Not on this computer"}'
SONVELLA_UPDATE_MANIFEST_URL=http://127.0.0.1:9/none expect "check_for_updates answers at once" check_for_updates '{}' '{"answer":null}'

# Several commands in one run: each answer on its own line, in order; a failure ends the run.
lines=$("$cli" invoke set_server '{"server":"one.example"}' invoke desktop_info 2>/dev/null | grep -E '^\{"(answer|error)"' | cut -c1-41)
expected='{"answer":"https://one.example"}
{"answer":{"server":"https://one.example"'
[ "$lines" = "$expected" ] && echo "ok   two invokes in one run" || { echo "FAIL two invokes: $lines"; failures=$((failures + 1)); }
"$cli" invoke set_server '{}' >/dev/null 2>&1
lines=$("$cli" invoke audio_outputs invoke no_such_command invoke desktop_info 2>/dev/null | grep -E '^\{"(answer|error)"' || true)
expected='{"answer":[]}
{"error":"Command no_such_command not found"}'
[ "$lines" = "$expected" ] && echo "ok   a failing invoke ends the run" || { echo "FAIL failing invoke: $lines"; failures=$((failures + 1)); }
printf 'abc\000xyz' > "$root/bytes.in"
SONVELLA_TEST_COMMANDS=1 "$cli" invoke test_echo_bytes --body "$root/bytes.in" --header X-Test:1 --out "$root/bytes.out" \
  2>/dev/null | grep -qx '{"answer":{"bytes":7}}' && [ "$(od -An -c "$root/bytes.out" | tr -s ' ')" = " z y x \0 c b a" ] \
  && echo "ok   raw bytes in with --body, out with --out" || { echo "FAIL --body/--out"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ]
