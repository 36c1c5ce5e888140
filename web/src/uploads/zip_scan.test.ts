import { strToU8, zipSync, type Zippable } from "fflate";
import { describe, expect, it } from "vitest";
import { ENTRY_UNREADABLE } from "./zip_entries";
import { cleanZipPath, scanZip, ZipError } from "./zip_scan";

const zipFile = (bytes: Uint8Array, name = "Download.zip") => new File([bytes as BlobPart], name, { lastModified: 1_700_000_000_000 });

// A FLAC head whose stream info says 24 bits at 96 kHz, padded to `size` bytes.
function flacBytes(size = 600, seed = 1): Uint8Array {
  const bytes = new Uint8Array(size).map((_, i) => (i * 31 + seed) & 0xff);
  bytes.set(strToU8("fLaC"), 0);
  bytes.set([0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0], 4);
  const rate = 96000;
  bytes[18] = rate >> 12;
  bytes[19] = (rate >> 4) & 0xff;
  bytes[20] = ((rate & 0xf) << 4) | (1 << 1) | ((24 - 1) >> 4);
  bytes[21] = ((24 - 1) & 0xf) << 4;
  return bytes;
}

function findAll(bytes: Uint8Array, signature: number): number[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const found: number[] = [];
  for (let at = 0; at + 4 <= bytes.length; at++) if (view.getUint32(at, true) === signature) found.push(at);
  return found;
}

async function refusal(file: File): Promise<ZipError> {
  const error = await scanZip(file).then(() => null, (e: unknown) => e);
  expect(error).toBeInstanceOf(ZipError);
  return error as ZipError;
}

// Building real zips takes seconds on a busy machine.
describe("scanZip", { timeout: 30_000 }, () => {
  it("groups music by album folder, merges disc folders, keeps one top folder and reads formats", async () => {
    const zip = zipSync({
      "Artist - Album/CD1/01 One.flac": flacBytes(),
      "Artist - Album/CD2/01 Two.flac": flacBytes(700, 2),
      "Artist - Album/CD2/02 Three.mp3": [new Uint8Array(300), { level: 0 }],
      "Artist - Album/cover.jpg": new Uint8Array(50),
      "Artist - Album/notes.txt": strToU8("x"),
      "Artist - Album/rip.log": strToU8("x"),
      "Artist - Album/more.log": strToU8("x"),
      "Artist - Album/inner.zip": new Uint8Array(10),
      "__MACOSX/Artist - Album/._01 One.flac": strToU8("x"),
      "Artist - Album/.hidden/x.flac": flacBytes(),
    });
    const scan = await scanZip(zipFile(zip));
    expect(scan.albums.map(({ files, ...album }) => ({ ...album, paths: files.map((f) => f.path) }))).toEqual([{
      key: "Artist - Album",
      title: "Artist - Album",
      tracks: 3,
      formats: ["FLAC 24/96", "MP3"],
      cover: true,
      bytes: 1600,
      paths: ["Artist - Album/CD1/01 One.flac", "Artist - Album/CD2/01 Two.flac", "Artist - Album/CD2/02 Three.mp3", "Artist - Album/cover.jpg"],
    }]);
    expect(scan.other).toEqual({ count: 4, exts: ["log", "txt", "zip"] });
    expect(scan.nested).toEqual(["Artist - Album/inner.zip"]);
    expect(scan.bytes).toBe(1600);

    const opened = await scan.albums[0].files[1].open();
    expect(opened.name).toBe("01 Two.flac");
    expect(opened.lastModified).toBe(1_700_000_000_000);
    expect(new Uint8Array(await opened.arrayBuffer())).toEqual(flacBytes(700, 2));
  });

  it("puts loose files under the zip's cleaned name, and several top folders too", async () => {
    const loose = await scanZip(zipFile(zipSync({ "01.mp3": new Uint8Array(5) }), "My: Songs.zip"));
    expect(loose.albums.map((album) => [album.key, album.files[0].path])).toEqual([["My: Songs", "My: Songs/01.mp3"]]);
    const two = await scanZip(zipFile(zipSync({ "A/1.mp3": new Uint8Array(5), "B/1.mp3": new Uint8Array(5) }), ".zip"));
    expect(two.albums.map((album) => album.title)).toEqual(["Zip · A", "Zip · B"]);
  });

  it.each([
    ["a\\b\\c.flac", "a/b/c.flac"],
    ["C:\\Music\\x.mp3", "Music/x.mp3"],
    ["./a/../b/ c .mp3", "a/b/c .mp3"],
    ["a/\u0001b\u007f/c.mp3", "a/b/c.mp3"],
    ["//a//b.mp3", "a/b.mp3"],
  ])("cleans %j to %j", (name, cleaned) => {
    expect(cleanZipPath(name)).toBe(cleaned);
  });

  it("refuses a zip of more than 5,000 entries", async () => {
    const files: Zippable = {};
    for (let i = 0; i < 6000; i++) files[`f/${i}.txt`] = [new Uint8Array(0), { level: 0 }];
    const error = await refusal(zipFile(zipSync(files)));
    expect([error.code, error.message]).toEqual(["too-many", "This zip has more than 5,000 files. Unzip it on your computer, then drop the folders."]);
  });

  it("refuses a password-protected zip and a damaged one", async () => {
    const zip = zipSync({ "a/1.flac": flacBytes() });
    const central = findAll(zip, 0x02014b50)[0];
    zip[central + 8] |= 1;
    expect(await refusal(zipFile(zip))).toMatchObject({
      code: "encrypted", message: "This zip is password protected. Unzip it on your computer, then drop the folder." });
    expect(await refusal(zipFile(zip.slice(0, zip.length - 30)))).toMatchObject({
      code: "corrupt", message: "This zip could not be opened. It may be damaged or not fully downloaded." });
  });

  // What it is refused by is the sizes its directory declares, so one entry's declared size is set
  // to what 200 MB of silence would show, rather than deflating them here.
  it("refuses a 1 MB zip whose entries would unpack to 200 MB", async () => {
    const noise = new Uint8Array(1_000_000).map((_, i) => (i * 2654435761) >>> 24);
    const zip = zipSync({ "a/silence.wav": new Uint8Array(64 << 10), "a/noise.mp3": [noise, { level: 0 }] });
    const [silence] = findAll(zip, 0x02014b50);
    new DataView(zip.buffer).setUint32(silence + 24, 199 * (1 << 20), true);
    const ratio = Math.round((199 * (1 << 20) + 1_000_000) / zip.length);
    expect(ratio).toBeGreaterThan(150);
    expect(await refusal(zipFile(zip))).toMatchObject({
      code: "bomb", message: `This zip would unpack to ${ratio} times its size. Music does not do that, so it was not opened.` });
    // Below 100 MiB unpacked, any ratio is let through.
    new DataView(zip.buffer).setUint32(silence + 24, 90 * (1 << 20), true);
    expect((await scanZip(zipFile(zip))).albums[0].tracks).toBe(2);
  });

  it("fails an entry that inflates past the size it declares", async () => {
    const zip = zipSync({ "a/1.flac": [new Uint8Array(256 << 10), { level: 1 }], "a/2.flac": flacBytes() });
    const [central] = findAll(zip, 0x02014b50);
    new DataView(zip.buffer).setUint32(central + 24, 1000, true);
    const scan = await scanZip(zipFile(zip));
    const [lying, honest] = scan.albums[0].files;
    expect(lying.size).toBe(1000);
    await expect(lying.open()).rejects.toThrow(ENTRY_UNREADABLE);
    expect((await honest.open()).size).toBe(600);
  });
});
