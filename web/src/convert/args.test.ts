import { describe, expect, it } from "vitest";
import { convertArgs, readSampleHash, sampleHashOutput } from "./args";
import type { AudioStream } from "./probe";

const cd: AudioStream = { codec: "flac", sampleRate: 44100, channels: 2, bitDepth: 16, float: false, kbps: null, sonvella: true };
const hiRes51: AudioStream = { codec: "pcm_s24le", sampleRate: 96000, channels: 6, bitDepth: 24, float: false, kbps: 13824, sonvella: true };
const floatWav: AudioStream = { codec: "pcm_f32le", sampleRate: 48000, channels: 2, bitDepth: null, float: true, kbps: 3072, sonvella: true };
const mp3: AudioStream = { codec: "mp3", sampleRate: 44100, channels: 2, bitDepth: null, float: true, kbps: 320, sonvella: false };

const START = "-map 0:a:0 -map_metadata 0";
const COVER = "-map 0:v:0? -c:v copy -disposition:v:0 attached_pic";

describe("FFmpeg's arguments", () => {
  it.each([
    ["mp3 from 5.1 at 96 kHz folds to stereo 48 kHz", "mp3", hiRes51, 256, true, `${START} ${COVER} -ac 2 -ar 48000 -c:a libmp3lame -b:a 256k -id3v2_version 3 -f mp3`],
    ["mp3 without a quality is 320k", "mp3", cd, null, false, `${START} -vn -c:a libmp3lame -b:a 320k -id3v2_version 3 -f mp3`],
    ["aac without a quality is 256k", "aac", cd, null, true, `${START} ${COVER} -c:a aac -b:a 256k -movflags +faststart -f ipod`],
    ["flac from CD audio", "flac", cd, null, true, `${START} ${COVER} -c:a flac -compression_level 8 -sample_fmt s16 -f flac`],
    ["flac from 24 bits", "flac", hiRes51, null, true, `${START} ${COVER} -c:a flac -compression_level 8 -sample_fmt s32 -bits_per_raw_sample 24 -f flac`],
    ["flac from float counts as high resolution", "flac", floatWav, null, false, `${START} -vn -c:a flac -compression_level 8 -sample_fmt s32 -bits_per_raw_sample 24 -f flac`],
    ["alac from 24 bits keeps its channels and rate", "alac", hiRes51, null, true, `${START} ${COVER} -c:a alac -sample_fmt s32p -bits_per_raw_sample 24 -movflags +faststart -f ipod`],
    ["alac from CD audio", "alac", cd, null, false, `${START} -vn -c:a alac -sample_fmt s16p -movflags +faststart -f ipod`],
    ["wav never carries a cover", "wav", hiRes51, null, true, `${START} -vn -c:a pcm_s24le -f wav`],
    ["wav from a lossy file, decoded as float, is 24 bits", "wav", mp3, null, true, `${START} -vn -c:a pcm_s24le -f wav`],
    ["aiff keeps tags and cover", "aiff", cd, null, true, `${START} ${COVER} -c:a pcm_s16be -write_id3v2 1 -f aiff`],
  ] as const)("%s", (_name, format, stream, quality, cover, args) => {
    expect(convertArgs(format, stream, quality, cover).join(" ")).toBe(args);
  });

  // Integer samples are hashed as 32-bit integers; float ones (and lossy ones) as 64-bit floats, since
  // 32-bit integers would round and clip them and so hide a difference.
  it.each([
    ["CD audio", cd, "pcm_s32le"],
    ["24 bits", hiRes51, "pcm_s32le"],
    ["float", floatWav, "pcm_f64le"],
    ["lossy", mp3, "pcm_f64le"],
  ] as const)("hashes %s samples in a form that holds each exactly", (_name, stream, samples) => {
    expect(sampleHashOutput(stream, "/h.txt").join(" ")).toBe(`-map 0:a:0 -c:a ${samples} -f hash -hash sha256 -y /h.txt`);
  });

  it("reads the samples' hash from FFmpeg's hash output", () => {
    const hex = "ab".repeat(32);
    expect(readSampleHash(`SHA256=${hex}\n`)).toBe(hex);
    expect(readSampleHash("SHA256=abc\n")).toBeNull();
  });
});
