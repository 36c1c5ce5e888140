import { describe, expect, it } from "vitest";
import { formatLabel, readAtMost, readFileTags } from "./file_tags";
import { cardFacts } from "./lookup";
import { reviewPicks } from "./review";

// A FLAC file's metadata blocks only: stream info (16 bits, 44.1 kHz, 3 s of samples) and a
// Vorbis comment with the given tags, flagged last; no audio frames follow.
function flacWithTags(tags: Record<string, string>): Uint8Array {
  const info = new Uint8Array(34);
  const rate = 44100;
  const samples = 3 * rate;
  info.set([0x10, 0x00, 0x10, 0x00], 0); // block sizes
  info[10] = rate >> 12;
  info[11] = (rate >> 4) & 0xff;
  info[12] = ((rate & 0xf) << 4) | ((2 - 1) << 1) | ((16 - 1) >> 4);
  info[13] = (((16 - 1) & 0xf) << 4) | 0;
  new DataView(info.buffer).setUint32(14, samples);
  const encoder = new TextEncoder();
  const vendor = encoder.encode("test");
  const entries = Object.entries(tags).map(([key, value]) => encoder.encode(`${key}=${value}`));
  const comment = new Uint8Array(4 + vendor.length + 4 + entries.reduce((sum, entry) => sum + 4 + entry.length, 0));
  const view = new DataView(comment.buffer);
  let at = 0;
  view.setUint32(at, vendor.length, true);
  comment.set(vendor, (at += 4));
  view.setUint32((at += vendor.length), entries.length, true);
  at += 4;
  for (const entry of entries) {
    view.setUint32(at, entry.length, true);
    comment.set(entry, at + 4);
    at += 4 + entry.length;
  }
  const block = (type: number, body: Uint8Array) => [type, body.length >> 16, (body.length >> 8) & 0xff, body.length & 0xff, ...body];
  return new Uint8Array([...new TextEncoder().encode("fLaC"), ...block(0, info), ...block(0x80 | 4, comment)]);
}

// The first read loads the tag reader, which takes a while on a busy machine.
describe("tags read from picked files", { timeout: 30_000 }, () => {
  it("reads names, numbers, year, genre, length and the format from a FLAC file; a file it can't read gives none", async () => {
    const file = new File([flacWithTags({ ALBUM: "Harbor Lights", ALBUMARTIST: "Nell", ARTIST: "Nell & Co", TITLE: " First ",
      TRACKNUMBER: "3", DISCNUMBER: "2", DATE: "2011-05-01", GENRE: "Folk" }) as BlobPart], "x.flac");
    expect(await readFileTags(file, "A/x.flac")).toEqual({
      album: "Harbor Lights", albumArtist: "Nell", artist: "Nell & Co", title: "First", trackNo: 3, discNo: 2, year: 2011,
      genre: "Folk", duration: 3, format: "FLAC 16/44.1",
    });
    expect(await readFileTags(new File([new Uint8Array(100)], "y.mp3"), "y.mp3")).toBeNull();
  });

  it.each([
    ["a.flac", { lossless: true, bitsPerSample: 24, sampleRate: 96000 }, "FLAC 24/96"],
    ["a.wav", { lossless: true, bitsPerSample: 16, sampleRate: 44100 }, "WAV 16/44.1"],
    ["a.aif", { lossless: true, bitsPerSample: 16, sampleRate: 48000 }, "AIFF 16/48"],
    ["a.m4a", { lossless: true, codec: "ALAC", bitsPerSample: 16, sampleRate: 44100 }, "ALAC 16/44.1"],
    ["a.m4a", { lossless: false, codec: "MPEG-4/AAC", bitrate: 256000 }, "AAC 256"],
    ["a.mp3", { lossless: false, bitrate: 320000 }, "MP3 320"],
    ["a.opus", { lossless: false }, "OPUS"],
  ])("%s with %j is labelled %s", (path, format, label) => {
    expect(formatLabel(path, format as never)).toBe(label);
  });

  it("prefers the files' tags over what the path says, and says when the files have none", () => {
    const pick = (path: string) => ({ path, file: new File([], path) });
    const [album] = reviewPicks([pick("Band - Album (1999)/01 One.flac"), pick("Band - Album (1999)/02 Two.flac")]).albums;
    const fromPath = cardFacts(album);
    expect(fromPath).toMatchObject({ album: "Album", artist: "Band", year: 1999, tagged: false, format: null });
    const tags = new Map([["Band - Album (1999)/01 One.flac", { album: "Real Album", artist: "Real Band", title: "Uno", trackNo: 1, duration: 61.5, format: "FLAC 16/44.1" }]]);
    const facts = cardFacts(album, tags);
    expect(facts).toMatchObject({ album: "Real Album", artist: "Real Band", year: 1999, tagged: true, format: "FLAC 16/44.1" });
    expect(facts.tracks).toEqual([
      { path: "Band - Album (1999)/01 One.flac", title: "Uno", trackNo: 1, discNo: null, duration: 61.5 },
      { path: "Band - Album (1999)/02 Two.flac", title: "Two", trackNo: 2, discNo: null, duration: null },
    ]);
  });

  it("reads at most the given number at once, answering in order", async () => {
    let open = 0;
    let most = 0;
    const answers = await readAtMost([5, 1, 4, 2, 3], 3, async (n) => {
      most = Math.max(most, ++open);
      await new Promise((resolve) => setTimeout(resolve, n));
      open -= 1;
      return n * 10;
    });
    expect([answers, most]).toEqual([[50, 10, 40, 20, 30], 3]);
  });
});
