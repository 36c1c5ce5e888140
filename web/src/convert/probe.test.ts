import { describe, expect, it } from "vitest";
import { alreadyInFormat, parseAudioStream, type AudioStream } from "./probe";

// Lines from Debian's ffmpeg 5.1 reading files made with sox, lame and ffmpeg.
const LOGS = {
  flac24: "Input #0, flac, from 'a.flac':\n  Duration: 00:00:01.00\n  Stream #0:0: Audio: flac, 96000 Hz, stereo, s32 (24 bit)\n",
  wav16mono: "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, mono, s16, 705 kb/s\n",
  wavFloat: "  Stream #0:0: Audio: pcm_f32le ([3][0][0][0] / 0x0003), 48000 Hz, stereo, flt, 3072 kb/s\n",
  wav51: "  Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 96000 Hz, 5.1, s32 (24 bit), 13824 kb/s\n",
  mp3: "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 320 kb/s\n",
  aac: "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 141 kb/s (default)\n",
  alac: "  Stream #0:0[0x1](und): Audio: alac (alac / 0x63616C61), 96000 Hz, stereo, s32p (24 bit), 1971 kb/s (default)\n",
  // A cover picture listed first does not hide the audio after it.
  withCover:
    "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p(pc), 500x500, 90k tbr (attached pic)\n  Stream #0:1: Audio: flac, 44100 Hz, stereo, s16\n",
  sevenChannels: "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, 7 channels, s16, 4939 kb/s\n",
};

describe("probing a file's audio", () => {
  it.each([
    ["flac24", { codec: "flac", sampleRate: 96000, channels: 2, bitDepth: 24, float: false, kbps: null, sonvella: true }],
    ["wav16mono", { codec: "pcm_s16le", sampleRate: 44100, channels: 1, bitDepth: 16, float: false, kbps: 705, sonvella: true }],
    ["wavFloat", { codec: "pcm_f32le", sampleRate: 48000, channels: 2, bitDepth: null, float: true, kbps: 3072, sonvella: true }],
    ["wav51", { codec: "pcm_s24le", sampleRate: 96000, channels: 6, bitDepth: 24, float: false, kbps: 13824, sonvella: true }],
    ["mp3", { codec: "mp3", sampleRate: 44100, channels: 1, bitDepth: null, float: true, kbps: 320, sonvella: false }],
    ["aac", { codec: "aac", sampleRate: 44100, channels: 1, bitDepth: null, float: true, kbps: 141, sonvella: false }],
    ["alac", { codec: "alac", sampleRate: 96000, channels: 2, bitDepth: 24, float: false, kbps: 1971, sonvella: true }],
    ["withCover", { codec: "flac", sampleRate: 44100, channels: 2, bitDepth: 16, float: false, kbps: null, sonvella: true }],
    ["sevenChannels", { codec: "pcm_s16le", channels: 7, bitDepth: 16 }],
  ] as [keyof typeof LOGS, Partial<AudioStream>][])("%s", (name, stream) => {
    expect(parseAudioStream(LOGS[name])).toMatchObject(stream);
  });

  it("finds no audio in a picture or a text file", () => {
    expect(parseAudioStream("  Stream #0:0: Video: png, rgb24(pc), 16x16, 25 tbr\n")).toBeNull();
    expect(parseAudioStream("x.txt: Invalid data found when processing input\n")).toBeNull();
  });
});

describe("already in the target format", () => {
  const stream = (codec: string, kbps: number | null) => ({ ...parseAudioStream(LOGS.mp3)!, codec, kbps });
  it.each([
    ["flac to FLAC is copied", stream("flac", null), "flac", null, true],
    ["alac to ALAC is copied", stream("alac", 1971), "alac", null, true],
    ["flac to ALAC converts", stream("flac", null), "alac", null, false],
    ["WAV is always written anew", stream("pcm_s16le", 1411), "wav", null, false],
    ["MP3 320 to MP3 192 re-encodes", stream("mp3", 320), "mp3", 192, false],
    ["MP3 256 to MP3 320 is copied", stream("mp3", 256), "mp3", 320, true],
    ["a little over the quality counts as equal", stream("mp3", 200), "mp3", 192, true],
    ["just past it re-encodes", stream("mp3", 201), "mp3", 192, false],
    ["an MP3 of unknown rate is copied", stream("mp3", null), "mp3", 128, true],
    ["AAC 141 to AAC 256 is copied", stream("aac", 141), "aac", 256, true],
    ["MP3 to AAC converts", stream("mp3", 128), "aac", 256, false],
  ] as const)("%s", (_name, source, format, quality, copied) => {
    expect(alreadyInFormat(source, format, quality)).toBe(copied);
  });
});
