import { describe, expect, it } from "vitest";
import { estimateRipBytes, formatNote, formatRipSize, formatWithQuality } from "./rip_formats";

const settings = (format: string, mp3 = "320", aacKbps = 192) => ({ format, quality: { mp3, aacKbps } });

describe("rip size", () => {
  it.each([
    ["flac", settings("flac"), 100 * 176_400 * 0.58],
    ["alac", settings("alac"), 100 * 176_400 * 0.61],
    ["wav", settings("wav"), 100 * 176_400],
    ["aiff", settings("aiff"), 100 * 176_400],
    ["an unknown format counts as FLAC", settings("ogg"), 100 * 176_400 * 0.58],
    ["mp3 320", settings("mp3", "320"), 100 * 40_000],
    ["mp3 V0 at 245", settings("mp3", "v0"), (100 * 245_000) / 8],
    ["mp3 with an unknown quality at 320", settings("mp3", "999"), 100 * 40_000],
    ["aac 128", settings("aac", "320", 128), 100 * 16_000],
    ["aac with a stored rate outside the list at 192", settings("aac", "320", 96), 100 * 24_000],
  ])("%s", (_name, chosen, bytes) => {
    expect(estimateRipBytes(100, chosen)).toBeCloseTo(bytes, 6);
  });

  it.each([
    [0, "0 MB"],
    [499_999, "0 MB"],
    [312_400_000, "312 MB"],
    [999_999_999, "1000 MB"],
    [1e9, "1.0 GB"],
    [2_460_000_000, "2.5 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatRipSize(bytes)).toBe(text);
  });

  it.each([
    [settings("flac"), "FLAC"],
    [settings("mp3", "v0"), "MP3 V0"],
    [settings("mp3", "192"), "MP3 192"],
    [settings("aac", "320", 160), "AAC 160"],
    [settings("aac", "320", 100), "AAC 192"],
  ])("the saving-as label of %j is %s", (chosen, label) => {
    expect(formatWithQuality(chosen)).toBe(label);
  });
});

describe("the Format note", () => {
  it.each([
    ["wav", "Uncompressed. For DJ and editing software. All four are bit-perfect copies of the CD."],
    ["anything", "The smallest of the four. Plays almost everywhere, and in Sonvella. All four are bit-perfect copies of the CD."],
    [
      "aac",
      'Smaller than MP3 at the same quality (.m4a). Apple devices and most players. Lossy: a smaller copy that leaves out detail you may not hear. It goes in its own folder, the album\'s name with "(AAC)" after it, so it never mixes with your other rips.',
    ],
  ])("for %s: the format's line, then its group's", (format, note) => {
    expect(formatNote(format)).toBe(note);
  });
});
