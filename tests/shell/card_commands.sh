#!/bin/sh
# The card bridge's commands through sonvella-cli and the real dispatcher, on fresh XDG folders
# with a temporary folder as the card: choosing and storing cards, a real FLAC file written in
# chunks and read back, the refusals, and removable drives from an injected /proc, /sys and /dev.
# Allowed card folders live per run, so each run begins with card_get.
#   card_commands.sh PATH_TO_SONVELLA_CLI
set -eu
cli=$1
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
export HOME="$top/home" XDG_DATA_HOME="$top/data" XDG_CONFIG_HOME="$top/config" XDG_CACHE_HOME="$top/cache"
unset SONVELLA_SERVER SONVELLA_DIALOG_ANSWERS SONVELLA_DRIVES_ROOT
mkdir -p "$HOME"
CARD="$top/CARD"
mkdir -p "$CARD"
cards_json="$XDG_DATA_HOME/sonvella/cards.json"
failures=0

# The answer and error lines of one run, one per command.
run() { "$cli" --timeout 60 "$@" 2>/dev/null | grep -E '^\{"(answer|error)"' || true; }
# The last of them.
last() { run "$@" | tail -n 1; }
check() {
  if [ "$3" = "$2" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"; echo "     expected: $2"; echo "     got:      $3"
    failures=$((failures + 1))
  fi
}
at() { printf '{"root":"%s","rel":"%s"}' "${2:-$CARD}" "$1"; }
allow='{"playerId":"p1"}'

# --- cards.json and choosing a card
check "card_get without cards.json" '{"answer":null}' "$(last invoke card_get "$allow")"
check "card_forget without cards.json" '{"answer":null}' "$(last invoke card_forget "$allow")"
check "card_forget wrote {}" '{}' "$(cat "$cards_json")"
printf '{"p1":1}' > "$cards_json"
check "a member holding a number reads as empty" '{"answer":null}' "$(last invoke card_get "$allow")"
check "card_use" "{\"answer\":{\"path\":\"$CARD\",\"name\":\"CARD\"}}" \
  "$(last invoke card_use "{\"playerId\":\"p1\",\"path\":\"$CARD\"}")"
check "cards.json is pretty" "$(printf '{\n  "p1": "%s"\n}' "$CARD")" "$(cat "$cards_json")"
check "a new run hasn't allowed the card" '{"error":"NotAllowedError: That folder wasn'"'"'t chosen for a player"}' \
  "$(last invoke fs_kind "$(at "")")"
check "card_get allows it for the run" '{"answer":"directory"}' "$(last invoke card_get "$allow" invoke fs_kind "$(at "")")"

# --- a real FLAC file written in three chunks and read back
sox -n -r 44100 -c 2 -b 16 "$top/tone.wav" synth 3 sine 440 2>/dev/null
flac -s -f --tag=TITLE=Tone --tag=ARTIST=Ada --tag=ALBUM=Tones --tag=ALBUMARTIST=Ada --tag=TRACKNUMBER=1 \
  --tag=DISCNUMBER=2 -o "$top/tone.flac" "$top/tone.wav"
lame --quiet --tt Tone "$top/tone.wav" "$CARD/tone.mp3"
split -n 3 "$top/tone.flac" "$top/chunk."
target="Music/A/B/01 x.flac"
got=$(run invoke card_get "$allow" \
  invoke fs_mkdir "$(at Music/A/B)" invoke fs_mkdir "$(at Music/A/B)" \
  invoke fs_write_open "$(at "$target")" \
  invoke fs_list "$(at Music/A/B)" \
  invoke fs_write_chunk --header x-write-id:1 --body "$top/chunk.aa" \
  invoke fs_write_chunk --header x-write-id:1 --body "$top/chunk.ab" \
  invoke fs_write_chunk --header x-write-id:1 --body "$top/chunk.ac" \
  invoke fs_write_close '{"id":1}' \
  invoke fs_list "$(at Music/A/B)" \
  invoke fs_size "$(at "$target")" \
  invoke fs_read "$(at "$target")" --out "$top/back.flac" \
  invoke fs_tags "$(at "$target")" \
  invoke fs_tags "$(at tone.mp3)" \
  invoke fs_space "$(at "")" \
  invoke fs_remove "{\"root\":\"$CARD\",\"rel\":\"Music\",\"recursive\":false}")
size=$(stat -c %s "$top/tone.flac")
expected=$(cat <<END
{"answer":{"path":"$CARD","name":"CARD"}}
{"answer":null}
{"answer":null}
{"answer":1}
{"answer":[{"name":".01 x.flac.sonvella-swap","kind":"file"}]}
{"answer":null}
{"answer":null}
{"answer":null}
{"answer":null}
{"answer":[{"name":"01 x.flac","kind":"file"}]}
{"answer":$size}
{"answer":{"bytes":$size}}
{"answer":{"title":"Tone","artist":"Ada","album":"Tones","albumArtist":"Ada","trackNo":1,"discNo":2,"duration":3.0,"sonvella":true}}
END
)
check "the write, the listing, the size, the read and the tags" "$expected" "$(printf '%s\n' "$got" | head -n 13)"
check "an MP3 doesn't keep every sample" '"sonvella":false}}' "$(printf '%s\n' "$got" | sed -n 14p | grep -o '"sonvella":false}}')"
cmp -s "$top/tone.flac" "$CARD/$target" && echo "ok   the card holds the file byte for byte" \
  || { echo "FAIL the card's file differs"; failures=$((failures + 1)); }
flac -t -s "$CARD/$target" 2>/dev/null && echo "ok   flac -t passes" || { echo "FAIL flac -t"; failures=$((failures + 1)); }
cmp -s "$top/tone.flac" "$top/back.flac" && echo "ok   fs_read --out gives the same bytes" \
  || { echo "FAIL fs_read's bytes differ"; failures=$((failures + 1)); }
space=$(printf '%s\n' "$got" | sed -n 15p)
set -- $(df -B1 --output=size,avail "$CARD" | tail -n 1)
check "fs_space's total is df's size" "$1" "$(printf '%s' "$space" | sed 's/.*"total":\([0-9]*\).*/\1/')"
free=$(printf '%s' "$space" | sed 's/.*"free":\([0-9]*\).*/\1/')
# Others write to this file system meanwhile: the free bytes agree within 256 MiB.
[ $((free - $2)) -lt 268435456 ] && [ $(($2 - free)) -lt 268435456 ] && echo "ok   fs_space's free is df's avail" \
  || { echo "FAIL fs_space free $free, df avail $2"; failures=$((failures + 1)); }
check "a folder that isn't empty stays" '{"error":"InvalidModificationError: Directory not empty (os error 39)"}' \
  "$(printf '%s\n' "$got" | sed -n 16p)"

# --- refusals, each the last command of a run
refuse() { check "$1" "{\"error\":\"$3\"}" "$(last invoke card_get "$allow" invoke "$2" "$4" ${5:-} ${6:-} ${7:-} ${8:-})"; }
for rel in '../x' 'a/../b' '/etc/passwd' '\\\\srv\\s' 'C:x' 'a/C:/b' 'a\u0000b' 'outside/passwd'; do
  [ "$rel" = outside/passwd ] && ln -s /etc "$CARD/outside"
  refuse "rel $rel" fs_kind "NotAllowedError: Bad path" "$(at "$rel")"
done
refuse "fs_remove of the card" fs_remove "NotAllowedError: Won't remove the card itself" \
  "{\"root\":\"$CARD\",\"rel\":\"\",\"recursive\":true}"
refuse "fs_remove of ." fs_remove "NotAllowedError: Won't remove the card itself" \
  "{\"root\":\"$CARD\",\"rel\":\".\",\"recursive\":false}"
refuse "fs_write_open of the card" fs_write_open "NotAllowedError: Bad path" "$(at "")"
refuse "fs_size of a folder" fs_size "TypeMismatchError: That's a folder" "$(at Music)"
printf x > "$top/x"
for id in none 12a -1 18446744073709551616; do
  if [ "$id" = none ]; then header=""; else header="--header x-write-id:$id"; fi
  refuse "chunk with write id $id" fs_write_chunk "InvalidStateError: No write id" --body "$top/x" $header
done
refuse "chunk with +12 is write 12" fs_write_chunk "InvalidStateError: That write is closed" --body "$top/x" \
  --header x-write-id:+12
refuse "chunk of JSON" fs_write_chunk "InvalidStateError: Expected bytes" '{}' --header x-write-id:1
check "chunk after close" '{"error":"InvalidStateError: That write is closed"}' \
  "$(last invoke card_get "$allow" invoke fs_write_open "$(at x.bin)" invoke fs_write_close '{"id":1}' \
     invoke fs_write_chunk --body "$top/x" --header x-write-id:1)"
refuse "no root" fs_kind "command fs_kind missing required key root" '{"rel":""}'
mv "$CARD" "$top/moved"
refuse "a card moved away" fs_kind "NotFoundError: The card isn't there" "$(at "")"
mv "$top/moved" "$CARD"

# --- removable drives from an injected machine, and the folders around a card
machine="$top/machine"
media="$top/media"
mkdir -p "$machine/proc/self" "$machine/sys/block/sdz/sdz1" "$machine/sys/block/sdy/sdy1" "$machine/dev/disk/by-label" \
  "$machine/sys/devices/platform/mmc_host/mmc0/block/mmcblk9/mmcblk9p1" "$media/MUSIC/Music" "$media/fixed" "$media/sd/Music"
echo 1 > "$machine/sys/block/sdz/removable"
echo 0 > "$machine/sys/block/sdy/removable"
echo 0 > "$machine/sys/devices/platform/mmc_host/mmc0/block/mmcblk9/removable"
ln -s ../devices/platform/mmc_host/mmc0/block/mmcblk9 "$machine/sys/block/mmcblk9"
ln -s ../../sdz1 "$machine/dev/disk/by-label/MUSIC"
cat > "$machine/proc/self/mountinfo" <<END
27 1 254:0 / / rw - ext4 /dev/vda rw
41 27 8:241 / $media/MUSIC rw - vfat /dev/sdz1 rw
42 27 8:225 / $media/fixed rw - ext4 /dev/sdy1 rw
43 27 179:1 / $media/sd rw - vfat /dev/mmcblk9p1 rw
END
export SONVELLA_DRIVES_ROOT="$machine"
check "card_drives lists the removable drive and the SD reader, sizes aside" \
  "{\"answer\":[{\"path\":\"$media/MUSIC\",\"name\":\"MUSIC (sdz1)\"},{\"path\":\"$media/sd\",\"name\":\"mmcblk9p1\"}]}" \
  "$(last invoke card_drives | sed 's/,"total":[1-9][0-9]*,"free":[0-9]*//g')"
check "card_use_parent at a mount point" '{"answer":null}' \
  "$(last invoke card_use "{\"playerId\":\"p2\",\"path\":\"$media/sd\"}" invoke card_use_parent '{"playerId":"p2"}')"
check "card_use_parent below one" "{\"answer\":{\"path\":\"$media/sd\",\"name\":\"sd\"}}" \
  "$(last invoke card_use "{\"playerId\":\"p2\",\"path\":\"$media/sd/Music\"}" invoke card_use_parent '{"playerId":"p2"}')"
mkdir -p "$media/MUSIC/.sonvella" "$media/sd/.sonvella/sync.json"
echo '{}' > "$media/MUSIC/.sonvella/sync.json"
check "card_parent_sync finds the marker one folder up" "{\"answer\":\"$media/MUSIC\"}" \
  "$(last invoke card_use "{\"playerId\":\"p3\",\"path\":\"$media/MUSIC/Music\"}" invoke card_parent_sync '{"playerId":"p3"}')"
check "a folder named sync.json isn't the marker" '{"answer":null}' \
  "$(last invoke card_use "{\"playerId\":\"p3\",\"path\":\"$media/sd/Music\"}" invoke card_parent_sync '{"playerId":"p3"}')"
unset SONVELLA_DRIVES_ROOT

check "card_pick answers the chosen folder" "{\"answer\":{\"path\":\"$CARD\",\"name\":\"CARD\"}}" \
  "$(SONVELLA_DIALOG_ANSWERS="[\"$CARD\"]" last invoke card_pick '{"playerId":"p4"}')"
before=$(cat "$cards_json")
check "a cancelled card_pick answers null" '{"answer":null}' "$(SONVELLA_DIALOG_ANSWERS='[]' last invoke card_pick '{"playerId":"p5"}')"
check "and stores nothing" "$before" "$(cat "$cards_json")"

# --- a cards.json cut short: its whole members still count, and the next change keeps the damaged
# file aside, under a name of its own, before it writes
rm -f "$(dirname "$cards_json")"/cards.json.bad-*
printf '{\n  "p1": "%s",\n  "p2": "%s/other",\n  "p3": "/med' "$CARD" "$top" > "$cards_json"
cp "$cards_json" "$top/damaged-cards.json"
check "a cut cards.json answers its whole members" "{\"answer\":{\"path\":\"$top/other\",\"name\":\"other\"}}" \
  "$(last invoke card_get '{"playerId":"p2"}')"
lines=$(run invoke card_use "{\"playerId\":\"p6\",\"path\":\"$CARD\"}")
check "card_use over it" "{\"answer\":{\"path\":\"$CARD\",\"name\":\"CARD\"}}" "$lines"
check "nothing that could be read is forgotten" "p1 $CARD|p2 $top/other|p6 $CARD" \
  "$(node -e 'const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(Object.keys(c).sort().map((k) => `${k} ${c[k]}`).join("|"))' "$cards_json")"
copies=$(find "$(dirname "$cards_json")" -maxdepth 1 -name 'cards.json.bad-*')
check "one copy kept aside" "1" "$(echo "$copies" | grep -c .)"
check "the copy holds the damaged bytes" "$(cat "$top/damaged-cards.json")" "$(cat "$copies")"

[ "$failures" -eq 0 ]
