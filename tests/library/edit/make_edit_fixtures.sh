#!/bin/bash
# Makes the small audio files the tag-editing tests change: one per format the library holds, with
# the tags the tests look for (an MP3 with ID3v1 besides ID3v2, a WAV with an INFO list, a FLAC with
# both YEAR and DATE). Usage: make_edit_fixtures.sh DIR. Safe to run from many tests at once.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
[ -f "$dir/.done" ] && exit 0
cd "$dir"
rm -rf work && mkdir work
sox -V1 -n -r 44100 -c 2 -b 16 work/tone.wav synth 0.3 sine 440

flac -s -f -o flac.flac work/tone.wav
metaflac --remove-all-tags --set-tag="TITLE=Old" --set-tag="ALBUM=Old Album" --set-tag="DATE=2001-05-03" \
  --set-tag="TRACKNUMBER=3/12" flac.flac
# A FLAC with YEAR and DATE: the reader takes YEAR first.
cp flac.flac flac_year_date.flac
metaflac --set-tag="YEAR=2001" flac_year_date.flac

lame --quiet --noreplaygain -b 64 --add-id3v2 --tt "Old" --tl "Old Album" --ty 2001 --tn 3/12 \
  work/tone.wav mp3.mp3
ffmpeg -loglevel error -y -i work/tone.wav -c:a aac -b:a 64k -metadata title=Old -metadata track=3/12 m4a_aac.m4a
ffmpeg -loglevel error -y -i work/tone.wav -c:a alac -metadata title=Old m4a_alac.m4a
oggenc -Q -c "TITLE=Old" -c "DATE=2001" -o vorbis.ogg work/tone.wav
opusenc --quiet --comment "TITLE=Old" work/tone.wav opus.opus
ffmpeg -loglevel error -y -i work/tone.wav -fflags +bitexact -metadata title="Info Title" \
  -metadata artist="Info Artist" wav_info.wav
sox -V1 work/tone.wav aiff.aiff

# MP3s for the comment plan: an unnamed comment in eng and one described "Notes" in deu; two
# unnamed ones (eng, then deu); none at all.
/usr/bin/python3 - <<'PY'
import shutil
from mutagen.id3 import ID3, COMM, Encoding
shutil.copy("mp3.mp3", "mp3_comments.mp3")
tags = ID3("mp3_comments.mp3")
tags.delall("COMM")
tags.add(COMM(encoding=Encoding.LATIN1, lang="eng", desc="", text="a"))
tags.add(COMM(encoding=Encoding.LATIN1, lang="deu", desc="Notes", text="b"))
tags.save()
shutil.copy("mp3.mp3", "mp3_two_unnamed.mp3")
tags = ID3("mp3_two_unnamed.mp3")
tags.delall("COMM")
tags.add(COMM(encoding=Encoding.LATIN1, lang="eng", desc="", text="a"))
tags.add(COMM(encoding=Encoding.UTF16, lang="deu", desc="", text="x"))
tags.save()
shutil.copy("mp3.mp3", "mp3_no_comment.mp3")
tags = ID3("mp3_no_comment.mp3")
tags.delall("COMM")
tags.save()
PY
rm -rf work
touch .done
