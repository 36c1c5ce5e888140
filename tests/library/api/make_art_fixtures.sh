#!/bin/bash
# Makes the audio files the art tests read: covers embedded in FLAC, MP3, M4A and Ogg files, a
# folder cover, and a cover one folder above a disc folder. Usage: make_art_fixtures.sh DIR.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
[ -f "$dir/.done" ] && exit 0
cd "$dir"
rm -rf work && mkdir work

# Two distinct small real images: a 1x1 PNG (front) and a 2x1 PNG (back).
/usr/bin/python3 - <<'PY'
import base64, struct, zlib
def png(width, color):
    raw = b''.join(b'\x00' + bytes(color) * width for _ in range(1))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, 1, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
front, back = png(1, (255, 0, 0)), png(2, (0, 0, 255))
open('work/front.png', 'wb').write(front)
open('work/back.png', 'wb').write(back)
# A FLAC picture block (type 3, image/png) for Vorbis comments.
mime = b'image/png'
block = struct.pack('>II', 3, len(mime)) + mime + struct.pack('>I', 0) + struct.pack('>IIIII', 1, 1, 24, 0, len(front)) + front
open('work/ogg_picture.txt', 'w').write('METADATA_BLOCK_PICTURE=' + base64.b64encode(block).decode())
PY

sox -V1 -n -r 44100 -c 1 -b 16 work/tone.wav synth 0.3 sine 440

# Embedded covers: FLAC with a back cover before its front cover; MP3, M4A and Ogg with a front cover.
mkdir -p embedded
flac -s -f -o embedded/front_and_back.flac work/tone.wav
metaflac --import-picture-from="4|image/png|||work/back.png" --import-picture-from="3|image/png|||work/front.png" \
  embedded/front_and_back.flac
flac -s -f -o embedded/back_only.flac work/tone.wav
metaflac --import-picture-from="4|image/png|||work/back.png" embedded/back_only.flac
ffmpeg -loglevel error -y -i work/tone.wav -i work/front.png -map 0 -map 1 -c:a libmp3lame -b:a 64k -c:v copy \
  -id3v2_version 3 -metadata:s:v comment="Cover (front)" embedded/front.mp3
ffmpeg -loglevel error -y -i work/tone.wav -i work/front.png -map 0 -map 1 -c:a aac -b:a 64k -c:v copy \
  -disposition:v attached_pic embedded/front.m4a
oggenc -Q -o embedded/front.ogg work/tone.wav
vorbiscomment -a -c work/ogg_picture.txt embedded/front.ogg

# A folder cover (PNG bytes under a .jpg name) beside a file without art.
mkdir -p folder_cover
flac -s -f -o folder_cover/song.flac work/tone.wav
cp work/front.png folder_cover/cover.jpg

# Album/CD1/song.flac with the cover in Album; Album/Bonus/song.flac finds none.
mkdir -p disc_album/CD1 disc_album/Bonus
flac -s -f -o disc_album/CD1/song.flac work/tone.wav
flac -s -f -o disc_album/Bonus/song.flac work/tone.wav
printf 'RIFF\0\0\0\0WEBPVP8 ' > disc_album/Folder.webp

rm -rf work
touch .done
