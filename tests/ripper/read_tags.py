#!/usr/bin/python3
"""Prints the tags of one audio file as JSON, read by mutagen (and, for WAV, the RIFF INFO list).

ID3 frames as {"frames": {id or "TXXX:desc": [texts]}, "UFID": {owner: data}, "APIC": [...]};
MP4 items as {"items": {key: values}}, covers as {"format": code, "size": n}.
"""
import json
import struct
import sys

import mutagen
from mutagen.id3 import ID3
from mutagen.mp4 import MP4


def id3_json(tags):
    out = {"version": list(tags.version), "frames": {}, "UFID": {}, "APIC": []}
    for frame in tags.values():
        name = frame.FrameID
        if name == "UFID":
            out["UFID"][frame.owner] = frame.data.decode("utf-8", "replace")
        elif name == "APIC":
            out["APIC"].append({"mime": frame.mime, "type": int(frame.type), "size": len(frame.data)})
        elif name == "TXXX":
            out["frames"]["TXXX:" + frame.desc] = [str(t) for t in frame.text]
        elif hasattr(frame, "text"):
            out["frames"][name] = [str(t) for t in frame.text]
    return out


def mp4_json(tags):
    items = {}
    for key, values in tags.items():
        if key == "covr":
            items[key] = [{"format": int(v.imageformat), "size": len(v)} for v in values]
        elif key in ("trkn", "disk"):
            items[key] = [list(v) for v in values]
        elif key.startswith("----"):
            items[key] = [bytes(v).decode("utf-8", "replace") for v in values]
        else:
            items[key] = [str(v) for v in values]
    return {"items": items}


def riff_info(path):
    info = {}
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return info
    at = 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if cid == b"LIST" and body[:4] == b"INFO":
            sub = 4
            while sub + 8 <= len(body):
                sid, ssize = body[sub:sub + 4], struct.unpack("<I", body[sub + 4:sub + 8])[0]
                info[sid.decode("ascii")] = body[sub + 8:sub + 8 + ssize].rstrip(b"\0").decode("utf-8")
                sub += 8 + ssize + (ssize & 1)
        at += 8 + size + (size & 1)
    return info


def main():
    path = sys.argv[1]
    audio = mutagen.File(path)
    if audio is None:
        print(json.dumps({"error": "unknown file"}))
        return 1
    out = {"kind": type(audio).__name__}
    if isinstance(audio, MP4):
        out.update(mp4_json(audio.tags or {}))
    elif isinstance(audio.tags, ID3):
        out.update(id3_json(audio.tags))
    out["info"] = riff_info(path)
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
