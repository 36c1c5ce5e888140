"""Prints the tags of an audio file as an outside program reads them (mutagen), as one JSON object:
title, album, date, track, label, releasetype, comments (ID3 only: [lang, desc, text, encoding])
and pictures ([type, mime] of each picture)."""
import json
import sys

import mutagen
from mutagen.id3 import ID3

path = sys.argv[1]
audio = mutagen.File(path)
tags = audio.tags
out = {"pictures": []}
if tags is None:
    print(json.dumps(out))
    sys.exit(0)


def first(value):
    if value is None:
        return None
    if isinstance(value, list):
        return str(value[0]) if value else None
    return str(value)


if isinstance(tags, ID3):
    def frame(key):
        found = tags.getall(key)
        return str(found[0].text[0]) if found and found[0].text else None
    out.update(title=frame("TIT2"), album=frame("TALB"), date=frame("TDRC"), track=frame("TRCK"),
               label=frame("TPUB"), releasetype=frame("TXXX:MusicBrainz Album Type"))
    out["comments"] = [[c.lang, c.desc, c.text[0] if c.text else "", int(c.encoding)] for c in tags.getall("COMM")]
    out["pictures"] = [[int(p.type), p.mime] for p in tags.getall("APIC")]
elif path.endswith(".m4a"):
    out.update(title=first(tags.get("\xa9nam")), album=first(tags.get("\xa9alb")), date=first(tags.get("\xa9day")),
               track="%d/%d" % tags["trkn"][0] if "trkn" in tags else None,
               label=first([bytes(v).decode() for v in tags.get("----:com.apple.iTunes:LABEL", [])]),
               releasetype=first([bytes(v).decode() for v in tags.get("----:com.apple.iTunes:MusicBrainz Album Type", [])]))
    out["pictures"] = [[3, "image/png" if c.imageformat == 14 else "image/jpeg"] for c in tags.get("covr", [])]
else:
    out.update(title=first(tags.get("title")), album=first(tags.get("album")), date=first(tags.get("date")),
               year=first(tags.get("year")), track=first(tags.get("tracknumber")), label=first(tags.get("label")),
               releasetype=first(tags.get("releasetype")))
    pictures = getattr(audio, "pictures", None)
    if pictures is None:
        import base64
        from mutagen.flac import Picture
        pictures = [Picture(base64.b64decode(b)) for b in tags.get("metadata_block_picture", [])]
    out["pictures"] = [[int(p.type), p.mime] for p in pictures]
print(json.dumps(out))
