import { describe, expect, it } from "vitest";
import { ConverterPool, runBatch, START_FAILED, ZIP_ENTRY_UNREADABLE, type ConvertItem } from "./batch";
import type { Conversion, Converter } from "./converter";
import { backToWaiting, mainButton, statusLine, type PageState } from "./status";

/** A converter that answers by file name: "bad" fails, "same" is copied, "crash" throws and breaks it. */
class FakeConverter implements Converter {
  files = 0;
  bytes = 0;
  broken = false;
  terminated = false;
  constructor(
    readonly number: number,
    private readonly loads = true,
  ) {}
  async load() {
    if (!this.loads) throw new Error("no WebAssembly");
  }
  async convert(file: File, format: string, _quality: number | null, progress: (share: number) => void): Promise<Conversion> {
    if (this.broken) throw new Error("used after it broke");
    this.files += 1;
    this.bytes += file.size;
    progress(0.5);
    if (file.name.startsWith("crash")) {
      this.broken = true;
      throw new Error("aborted");
    }
    if (file.name.startsWith("bad")) return { kind: "failed", reason: "This file doesn't look like audio." };
    if (file.name.startsWith("same")) return { kind: "copied", blob: file, reason: `Already ${format}, copied as it is.` };
    return { kind: "converted", blob: new Blob([`${format} by ${this.number}`]), checked: format === "flac" };
  }
  terminate() {
    this.terminated = true;
    this.broken = true;
  }
}

let counter = 0;
const item = (path: string, extra: Partial<ConvertItem> = {}): ConvertItem => ({
  id: ++counter,
  path,
  size: 10,
  art: /cover\.jpg$/.test(path),
  status: "waiting",
  progress: 0,
  out: null,
  note: null,
  open: async () => new Blob(["x".repeat(10)]),
  ...extra,
});

/** Runs a batch and answers the items as the page would hold them afterwards. */
async function run(items: ConvertItem[], pool: ConverterPool, format: "flac" | "mp3" = "flac") {
  const byId = new Map(items.map((one) => [one.id, { ...one }]));
  await runBatch(items, format, format === "mp3" ? 320 : null, pool, {
    update: (id, patch) => byId.set(id, { ...byId.get(id)!, ...patch }),
    loading: () => {},
  });
  return [...byId.values()];
}

const made: FakeConverter[] = [];
const pool = (size: number, recycle = { files: 100, bytes: 1e12 }, loads = true) =>
  new ConverterPool(
    () => {
      const converter = new FakeConverter(made.length + 1, loads);
      made.push(converter);
      return converter;
    },
    size,
    recycle,
  );

describe("a batch", () => {
  it("converts, copies and fails each file on its own, with unique names and notes", async () => {
    const items = await run(
      [item("Album/01.wav"), item("Album/01.flac"), item("Album/same.flac"), item("Album/bad.flac"), item("Album/cover.jpg"), item("Album/02.wav", { status: "done", out: { name: "Album/02.flac", blob: new Blob(), checked: true } })],
      pool(2),
    );
    expect(items.map(({ path, status, out, note }) => [path, status, out?.name ?? null, note])).toEqual([
      ["Album/01.wav", "done", "Album/01.flac", "Checked: every sample matches."],
      ["Album/01.flac", "done", "Album/01 (2).flac", "Checked: every sample matches."],
      ["Album/same.flac", "copied", "Album/same.flac", "Already flac, copied as it is."],
      ["Album/bad.flac", "failed", null, "This file doesn't look like audio."],
      ["Album/cover.jpg", "copied", "Album/cover.jpg", "Cover art, copied."],
      ["Album/02.wav", "done", "Album/02.flac", null],
    ]);
  });

  it("replaces an instance that broke, so only the file it was converting fails", async () => {
    made.length = 0;
    const items = await run([item("01.wav"), item("crash.wav"), item("03.wav"), item("04.wav")], pool(1));
    expect(items.map((one) => one.status)).toEqual(["done", "failed", "done", "done"]);
    expect(items[1].note).toBe("This file couldn't be converted.");
    expect(made.map((one) => one.terminated)).toEqual([true, false]);
    expect(await items[3].out!.blob.text()).toBe("flac by 2");
  });

  it("recycles each instance past its bound of files or bytes", async () => {
    made.length = 0;
    const byFiles = pool(1, { files: 3, bytes: 1e12 });
    await run(Array.from({ length: 10 }, (_, n) => item(`${n}.wav`)), byFiles);
    expect(byFiles.loads).toBe(4);
    made.length = 0;
    const byBytes = pool(2, { files: 100, bytes: 15 });
    const items = await run(Array.from({ length: 12 }, (_, n) => item(`${n}.wav`)), byBytes);
    expect(items.every((one) => one.status === "done")).toBe(true);
    expect(byBytes.loads).toBe(6);
  });

  it("fails every file with the browser advice when a converter can't load", async () => {
    const items = await run([item("01.wav"), item("cover.jpg")], pool(2, undefined, false));
    expect(items.map((one) => [one.status, one.note])).toEqual([
      ["failed", START_FAILED],
      ["failed", START_FAILED],
    ]);
  });

  it("fails a zip entry that can't be read, alone", async () => {
    const items = await run([item("a.zip/01.flac", { open: () => Promise.reject(new Error("inflates past its size")) }), item("a.zip/02.flac")], pool(1));
    expect(items.map((one) => [one.status, one.note])).toEqual([
      ["failed", ZIP_ENTRY_UNREADABLE],
      ["done", "Checked: every sample matches."],
    ]);
  });

  it("retries only the failed and waiting files on the next run", async () => {
    const first = await run([item("01.wav"), item("crash.wav")], pool(1));
    const renamed = first.map((one) => (one.path === "crash.wav" ? { ...one, path: "fine.wav" } : one));
    const second = await run(renamed, pool(1));
    expect(second.map((one) => [one.path, one.status, one.out?.name])).toEqual([
      ["01.wav", "done", "01.flac"],
      ["fine.wav", "done", "fine.flac"],
    ]);
  });
});

describe("what the page says", () => {
  const state = (items: ConvertItem[], extra: Partial<PageState> = {}): PageState => ({ items, format: "mp3", quality: 320, running: false, loading: false, ...extra });
  const done = (path: string, size: number) => item(path, { status: "done", size, progress: 1, out: { name: path, blob: new Blob(["y".repeat(size / 2)]), checked: false } });
  it.each([
    ["nothing added", state([]), "Add music", "Then pick a format · now MP3 320", "Choose music"],
    ["files waiting", state([item("a.flac"), item("b.WAV"), item("c.ogg"), item("d.aiff"), item("cover.jpg")]), "4 files ready", "FLAC, WAV, OGG to MP3 320", "Convert to MP3"],
    ["loading", state([item("a.flac")], { running: true, loading: true }), "Warming up", "Loading the converter, about 8 MB the first time", "Loading the converter"],
    ["running", state([done("a.flac", 2048), item("b.flac", { status: "converting" }), item("c.flac")], { running: true }), "Converting 2 of 3", "FLAC to MP3 320", "Converting"],
    ["finished", state([done("a.flac", 2048), done("b.flac", 2048)]), "Done", "2 files · 4 KB to 2 KB", "Download zip"],
    ["finished with one output", state([done("a.flac", 2048)], { format: "flac", quality: null }), "Done", "1 file · 2 KB to 1 KB", "Download"],
    ["finished with a failure", state([done("a.flac", 2048), item("b.flac", { status: "failed" })]), "Done, 1 not converted", "1 file · 2 KB to 1 KB", "Download"],
  ])("%s", (_name, page, main, detail, button) => {
    expect(statusLine(page)).toEqual({ main, detail });
    expect(mainButton(page).label).toBe(button);
  });

  it("a format change returns finished audio to waiting, but not the cover art", () => {
    const art = item("cover.jpg", { art: true, status: "copied", out: { name: "cover.jpg", blob: new Blob(), checked: false } });
    expect([done("a.flac", 2), art, item("b.flac", { status: "failed" })].map(backToWaiting).map((one) => [one.status, one.out?.name ?? null])).toEqual([
      ["waiting", null],
      ["copied", "cover.jpg"],
      ["failed", null],
    ]);
  });
});
