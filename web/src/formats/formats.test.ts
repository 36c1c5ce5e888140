import { describe, expect, it } from "vitest";
import { conversionNote, qualityLabel } from "./formats";

describe("the conversion note", () => {
  it.each([
    [[], ""],
    [[{ convertedFrom: null }, {}], ""],
    [[{ convertedFrom: "wav" }, { convertedFrom: "wav" }], "Converted from WAV on upload"],
    [[{ convertedFrom: "wav" }, { convertedFrom: "aiff" }], "Some tracks were converted on upload"],
    [[{ convertedFrom: "wav" }, { convertedFrom: null }], "Some tracks were converted on upload"],
  ])("%j reads %j", (tracks, note) => {
    expect(conversionNote(tracks)).toBe(note);
  });
});

describe("a track's quality label", () => {
  it.each([
    [{ suffix: "flac", sonvella: true, bitDepth: 16, sampleRate: 44100 }, "FLAC 16/44.1"],
    [{ suffix: "m4a", sonvella: true, bitDepth: 24, sampleRate: 96000 }, "ALAC 24/96"],
    [{ suffix: "m4a", sonvella: false, bitRate: 256 }, "AAC 256"],
    // A rate just under a standard one snaps to it: 318 is 320.
    [{ suffix: "mp3", sonvella: false, bitRate: 318 }, "MP3 320"],
    // MP3 allows 3% either way; 300 is neither 256 nor 320.
    [{ suffix: "mp3", sonvella: false, bitRate: 300 }, "MP3 300"],
    // A VBR rate between standard ones shows as it is.
    [{ suffix: "mp3", sonvella: false, bitRate: 245 }, "MP3 245"],
    // Other formats allow 20% above: 300 from AAC shows as 256.
    [{ suffix: "ogg", sonvella: false, bitRate: 300 }, "OGG 256"],
    [{ suffix: "flac", sonvella: true, bitDepth: null, sampleRate: 44100 }, "FLAC"],
    [{ suffix: "wav", sonvella: true }, "WAV"],
  ])("%j is %s", (track, label) => {
    expect(qualityLabel(track)).toBe(label);
  });
});
