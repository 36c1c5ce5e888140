#!/bin/bash
# Makes the small audio files the library tests read: each format the tag reader knows, with the
# tags the tests ask about. Usage: make_fixtures.sh DIR. Safe to run from many tests at once.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
# The marker names the set of files, so a folder made by an older script is made again.
[ -f "$dir/.done-2" ] && exit 0
cd "$dir"
rm -rf work && mkdir work

# A third of a second of tone: every file below starts from it.
sox -V1 -n -r 22050 -c 1 -b 16 work/tone.wav synth 0.3 sine 440
sox -V1 -n -r 48000 -c 1 -b 16 work/tone48.wav synth 0.3 sine 440
sox -V1 -n -r 44100 -c 2 -b 16 work/tone44.wav synth 0.3 sine 440
# Twenty seconds: files far larger than what the reader takes in at once from either end.
sox -V1 -n -r 22050 -c 1 -b 16 work/long.wav synth 20 sine 440
sox -V1 -n -r 22050 -c 1 -b 16 work/noise.wav synth 20 whitenoise vol 0.5

flac -s -f -o work/plain.flac work/tone.wav
lame --quiet --noreplaygain -b 64 work/tone.wav work/plain.mp3

# FLAC with Vorbis comments covering the parsing rules.
cp work/plain.flac flac_tagged.flac
metaflac --remove-all-tags \
  --set-tag="TITLE=Vorbis Title" --set-tag="ARTIST=First Artist" --set-tag="ARTIST=Second Artist" \
  --set-tag="ALBUMARTIST=The Band" --set-tag="ALBUM=Vorbis Album" --set-tag="YEAR=99" \
  --set-tag="DATE=1999-01-01" --set-tag="TRACKNUMBER=03/12" --set-tag="DISCNUMBER=+2" \
  --set-tag="GENRE=Jazz" --set-tag="COMPOSER=A" --set-tag="COMPOSER= B " --set-tag="COMPILATION=YES" \
  --set-tag="ORIGINALDATE=1987-03-01" --set-tag="RELEASETYPE=Album; Compilation" \
  --set-tag="MUSICBRAINZ_ALBUMID=0b5c0d3e-1111-2222-3333-444455556666" --set-tag="LABEL=Label One" \
  --set-tag="ORGANIZATION=Label Two" --set-tag="COMMENT=  A comment  " --set-tag="ALBUMSORT=Album, Vorbis" \
  flac_tagged.flac

# FLAC whose only date is DATE, with a blank artist, an album artist and a 1 MB comment.
cp work/plain.flac flac_date.flac
metaflac --remove-all-tags --set-tag="DATE=1999-01-01" --set-tag="ARTIST=  " --set-tag="ALBUMARTIST=X" \
  --set-tag="TRACKNUMBER=4294967296" --set-tag="COMPILATION=0" --set-tag="ORIGINALDATE=0000" \
  flac_date.flac

# A truncated FLAC (cut inside its stream header) and a FLAC cut inside its audio.
head -c 30 work/plain.flac > flac_truncated_header.flac
size=$(stat -c %s work/plain.flac)
head -c $((size - 1000)) work/plain.flac > flac_truncated_audio.flac

# Long files, tagged below: an MP3 with a Xing header and one without (its length then comes from
# its last frame), a FLAC, an M4A whose index follows its audio, an Ogg Vorbis file (of noise: a
# tone would make it small).
lame --quiet --noreplaygain -b 64 work/long.wav long.mp3
lame --quiet --noreplaygain -t -b 64 work/long.wav long_ape.mp3
flac -s -f -o long.flac work/long.wav
ffmpeg -loglevel error -y -i work/long.wav -c:a aac -b:a 64k long.m4a
oggenc -Q -c "TITLE=Long Ogg" -o long.ogg work/noise.wav

# MP3 with only an ID3v1 tag.
lame --quiet --noreplaygain -b 64 --id3v1-only --tt "V1 Title" --ta "V1 Artist" --tl "V1 Album" \
  --ty 1977 --tn 5 work/tone.wav mp3_id3v1.mp3

# An MP3 named .FLAC; a WAV holding MP3 audio; a text file named .mp3.
cp work/plain.mp3 song.FLAC
ffmpeg -loglevel error -y -i work/tone.wav -c:a libmp3lame -b:a 64k -f wav wav_holding_mp3.wav
echo "This is not music." > text.mp3

# M4A with AAC and with ALAC.
ffmpeg -loglevel error -y -i work/tone44.wav -c:a aac -b:a 64k m4a_aac.m4a
ffmpeg -loglevel error -y -i work/tone44.wav -c:a alac m4a_alac.m4a

# Ogg Vorbis and Opus.
oggenc -Q -c "TITLE=Ogg Title" -c "ARTIST=Ogg Artist" -c "COMPILATION=True" -c "ORIGINALYEAR=2001" \
  -o vorbis.ogg work/tone.wav
opusenc --quiet --comment "TITLE=Opus Title" --comment "TRACKNUMBER=A1" --comment "COMPILATION=2" \
  work/tone48.wav opus.opus

# WAV with a RIFF INFO chunk; AIFF.
ffmpeg -loglevel error -y -i work/tone.wav -fflags +bitexact -metadata title="Info Title" \
  -metadata artist="Info Artist" -metadata album="Info Album" -metadata date="2003" \
  -metadata genre="Blues" -metadata comment="Info comment" -metadata track="9" wav_info.wav
sox -V1 work/tone.wav aiff_plain.aiff
cp work/tone.wav wav_id3.wav
cp work/plain.mp3 mp3_v23.mp3
cp work/plain.mp3 mp3_v24.mp3
cp work/plain.mp3 mp3_ape.mp3
cp work/plain.flac flac_with_id3.flac

/usr/bin/python3 - <<'PY'
from mutagen.id3 import (ID3, TIT2, TPE1, TPE2, TALB, TYER, TDAT, TDRC, TRCK, TPOS, TCON, COMM, TXXX,
                         TPUB, TIT1, TCMP, TDOR, APIC, TCOM)
from mutagen.apev2 import APEv2
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
from mutagen.wave import WAVE
from mutagen.aiff import AIFF
from mutagen.flac import FLAC, Picture

def picture():
    return APIC(encoding=3, mime="image/png", type=3, desc="front", data=b"\x89PNG\r\n\x1a\n" + b"0" * 32)

# ID3v2.3: TYER becomes the year; comments with and without a description; fallback frames.
tag = ID3()
tag.add(TIT2(encoding=1, text="V23 Title"))
tag.add(TPE1(encoding=1, text="V23 Artist"))
tag.add(TALB(encoding=1, text="V23 Album"))
tag.add(TYER(encoding=1, text="2001"))
tag.add(TRCK(encoding=1, text="7/10"))
tag.add(TPOS(encoding=1, text="1/2"))
tag.add(TCON(encoding=1, text="(17)"))
tag.add(COMM(encoding=1, lang="eng", desc="iTunNORM", text=" 0000 0001"))
tag.add(COMM(encoding=1, lang="eng", desc="", text="Plain comment"))
tag.add(TXXX(encoding=1, desc="MusicBrainz Album Id", text="mbid-v23"))
tag.add(TXXX(encoding=1, desc="CATALOGNUMBER", text="CAT-1"))
tag.add(TXXX(encoding=1, desc="MusicBrainz Album Type", text="Album"))
tag.add(TPUB(encoding=1, text="Publisher"))
tag.add(TIT1(encoding=1, text="Content Group"))
tag.add(TCMP(encoding=1, text="1"))
tag.add(picture())
tag.save("mp3_v23.mp3", v2_version=3)

# ID3v2.4: a full recording date, a composer, an original date.
tag = ID3()
tag.add(TIT2(encoding=3, text="V24 Title"))
tag.add(TPE2(encoding=3, text="V24 Album Artist"))
tag.add(TDRC(encoding=3, text="2004-05-12"))
tag.add(TRCK(encoding=3, text="+7"))
tag.add(TPOS(encoding=3, text="-1"))
tag.add(TCOM(encoding=3, text="V24 Composer"))
tag.add(TDOR(encoding=3, text="1987"))
tag.save("mp3_v24.mp3", v2_version=4)

# An MP3 with only an APE tag.
ape = APEv2()
ape["Title"] = "Ape Title"
ape["Album Artist"] = "Ape Album Artist"
ape["Year"] = " 2001"
ape["Track"] = "11"
ape.save("mp3_ape.mp3")

# A FLAC whose Vorbis comments hold only a title and whose ID3v2 tag holds an artist and a picture.
f = FLAC("flac_with_id3.flac")
f.delete()
f["TITLE"] = "Only Vorbis"
f.save()
tag = ID3()
tag.add(TPE1(encoding=3, text="Only ID3"))
tag.add(picture())
tag.save("flac_with_id3.flac", v2_version=4, padding=lambda info: 0)

# A 1 MB comment is taken whole.
f = FLAC("flac_date.flac")
f["COMMENT"] = "x" * 1048576
f.save()

# The long files' tags: pictures larger than the reader's windows, an APE tag at the very end.
big_picture = b"\x89PNG\r\n\x1a\n" + b"1" * 40000
tag = ID3()
tag.add(TIT2(encoding=3, text="Long Mp3"))
tag.add(APIC(encoding=3, mime="image/png", type=3, desc="front", data=big_picture))
tag.save("long.mp3", v2_version=4)
ape = APEv2()
ape["Title"] = "Long Ape"
ape.save("long_ape.mp3")
f = FLAC("long.flac")
f["TITLE"] = "Long Flac"
flac_picture = Picture()
flac_picture.type = 3
flac_picture.mime = "image/png"
flac_picture.data = big_picture
f.add_picture(flac_picture)
f.save()
m = MP4("long.m4a")
m["\xa9nam"] = ["Long M4a"]
m.save()

# MP4 items: numbers and flags as atoms, free-form items, a cover.
for name in ("m4a_aac.m4a", "m4a_alac.m4a"):
    m = MP4(name)
    m["\xa9nam"] = ["Mp4 Title"]
    m["\xa9ART"] = ["Mp4 Artist"]
    m["aART"] = ["Mp4 Album Artist"]
    m["\xa9alb"] = ["Mp4 Album"]
    m["\xa9day"] = ["2010-06-01T00:00:00Z"]
    m["trkn"] = [(4, 12)]
    m["disk"] = [(2, 2)]
    m["cpil"] = True
    m["\xa9grp"] = ["Mp4 Grouping"]
    m["----:com.apple.iTunes:LABEL"] = [MP4FreeForm(b"Mp4 Label")]
    m["----:com.apple.iTunes:MusicBrainz Album Type"] = [MP4FreeForm(b"EP")]
    m["covr"] = [MP4Cover(b"\x89PNG\r\n\x1a\n" + b"0" * 32, imageformat=MP4Cover.FORMAT_PNG)]
    m.save()

# WAV with an "id3 " chunk, and AIFF with its ID3 chunk.
w = WAVE("wav_id3.wav")
w.add_tags()
w.tags.add(TIT2(encoding=3, text="Wav Id3 Title"))
w.tags.add(TPE1(encoding=3, text="Wav Id3 Artist"))
w.save()
a = AIFF("aiff_plain.aiff")
a.add_tags()
a.tags.add(TIT2(encoding=3, text="Aiff Title"))
a.tags.add(TRCK(encoding=3, text="2"))
a.save()
PY

rm -rf work
touch .done-2
