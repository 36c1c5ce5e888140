#!/usr/bin/env python3
"""Makes a synthetic music library of small real audio files for benchmarks.

Each file is a real FLAC or MP3 (a short tone encoded once with flac and lame) carrying its own
tags, laid out as collections are: Artist/Year - Album/NN Title.ext, some albums split into
"CD 1"/"CD 2" folders, some with a cover.jpg. Tags are written straight into the bytes (a Vorbis
comment block for FLAC, an ID3v2.4 tag for MP3), so 200,000 files take minutes, not hours.

Usage: generate_library.py --count N --out DIR [--seed S]
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

WORDS = ("amber blue cold dance echo fire glass harbour iron jade kite light moon night ocean paper "
         "quiet river stone tide under velvet winter yellow zero north south garden city morning "
         "silver golden broken hidden lonely electric distant wild gentle").split()
GENRES = ["Rock", "Jazz", "Electronic", "Classical", "Folk", "Hip-Hop", "Pop", "Blues", "Soul", "Ambient"]


def encode_templates(folder):
    wav = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.3", "sine", "440"],
                   check=True)
    flac = os.path.join(folder, "tone.flac")
    mp3 = os.path.join(folder, "tone.mp3")
    subprocess.run(["flac", "-s", "-f", "--no-padding", "-o", flac, wav], check=True)
    subprocess.run(["lame", "--quiet", "--noreplaygain", "-b", "128", wav, mp3], check=True)
    return open(flac, "rb").read(), open(mp3, "rb").read()


def flac_parts(data):
    """STREAMINFO block body and the audio frames of a FLAC file."""
    assert data[:4] == b"fLaC"
    pos, streaminfo = 4, None
    while True:
        header = data[pos]
        kind, last = header & 0x7F, header & 0x80
        length = int.from_bytes(data[pos + 1:pos + 4], "big")
        if kind == 0:
            streaminfo = data[pos + 4:pos + 4 + length]
        pos += 4 + length
        if last:
            return streaminfo, data[pos:]


def flac_file(streaminfo, frames, tags):
    vendor = b"sonvella bench"
    comments = [f"{k}={v}".encode() for k, v in tags]
    body = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(comments))
    body += b"".join(struct.pack("<I", len(c)) + c for c in comments)
    out = b"fLaC" + bytes([0]) + len(streaminfo).to_bytes(3, "big") + streaminfo
    out += bytes([0x80 | 4]) + len(body).to_bytes(3, "big") + body
    return out + frames


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def mp3_file(audio, frames):
    body = b""
    for frame_id, text in frames:
        data = b"\x03" + text.encode()
        body += frame_id.encode() + syncsafe(len(data)) + b"\x00\x00" + data
    return b"ID3\x04\x00\x00" + syncsafe(len(body)) + body + audio


def name(rng, words):
    return " ".join(rng.choice(WORDS).capitalize() for _ in range(words))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as work:
        flac_template, mp3_template = encode_templates(work)
    streaminfo, frames = flac_parts(flac_template)
    written = 0
    artist_no = 0
    while written < args.count:
        artist_no += 1
        artist = f"{name(rng, 2)} {artist_no}"
        for _ in range(rng.randint(1, 6)):
            if written >= args.count:
                break
            year = rng.randint(1960, 2024)
            album = name(rng, rng.randint(1, 3))
            genre = rng.choice(GENRES)
            album_dir = os.path.join(args.out, artist, f"{year} - {album}")
            discs = 2 if rng.random() < 0.1 else 1
            as_flac = rng.random() < 0.5
            os.makedirs(album_dir, exist_ok=True)
            if rng.random() < 0.3:
                with open(os.path.join(album_dir, "cover.jpg"), "wb") as cover:
                    cover.write(b"\xff\xd8\xff\xe0" + b"\0" * 256)
            for disc in range(1, discs + 1):
                folder = os.path.join(album_dir, f"CD {disc}") if discs > 1 else album_dir
                os.makedirs(folder, exist_ok=True)
                for track in range(1, rng.randint(8, 14) + 1):
                    if written >= args.count:
                        break
                    title = name(rng, rng.randint(1, 4))
                    path = os.path.join(folder, f"{track:02d} {title}.{'flac' if as_flac else 'mp3'}")
                    if as_flac:
                        data = flac_file(streaminfo, frames, [
                            ("TITLE", title), ("ARTIST", artist), ("ALBUMARTIST", artist), ("ALBUM", album),
                            ("DATE", str(year)), ("TRACKNUMBER", str(track)), ("DISCNUMBER", str(disc)),
                            ("GENRE", genre), ("COMPOSER", name(rng, 2))])
                    else:
                        data = mp3_file(mp3_template, [
                            ("TIT2", title), ("TPE1", artist), ("TPE2", artist), ("TALB", album),
                            ("TDRC", str(year)), ("TRCK", str(track)), ("TPOS", str(disc)), ("TCON", genre)])
                    with open(path, "wb") as out:
                        out.write(data)
                    written += 1
    print(f"{written} files in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
