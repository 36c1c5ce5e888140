import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wrapStorage } from "../services/storage";
import { WorkerBroke } from "./hasher";
import { uploadSummary } from "./summary";
import { strToU8, zipSync } from "fflate";
import { accountKey, PENDING_KEY, PENDING_ZIPS_KEY, UploadStore, ZipRefused, type UploadRun, type UploadStoreDeps } from "./store";
import type { UploadEnd } from "./tus";
import { scanZip, ZipError } from "./zip_scan";

function storageArea() {
  const data = new Map<string, string>();
  const area = { getItem: (key: string) => data.get(key) ?? null, setItem: (key: string, value: string) => void data.set(key, value),
    removeItem: (key: string) => void data.delete(key) };
  return wrapStorage(() => area as unknown as Storage);
}

const picked = (path: string, size = 10) => ({ path, file: new File([new Uint8Array(size)], path.split("/").pop()!, { lastModified: 5 }) });
const albumFolder = () => [picked("Album/cover.jpg"), picked("Album/album.cue"),
  ...Array.from({ length: 10 }, (_, i) => picked(`Album/${String(i + 1).padStart(2, "0")}.flac`, 100 + i))];

// A store whose hashes are the paths, whose check says which are held, and whose uploads wait
// until the test ends them.
function harness(options: {
  held?: (sha: string) => boolean; hash?: (file: File) => Promise<string>; storage?: ReturnType<typeof storageArea>; room?: number | null;
  account?: string;
} = {}) {
  const batches: number[] = [];
  const sent: string[] = [];
  const running: { run: UploadRun; end: (end: UploadEnd) => void }[] = [];
  let most = 0;
  const deps: UploadStoreDeps = {
    storage: options.storage ?? storageArea(),
    hash: options.hash ?? (async (file) => `sha-${file.name}-${file.size}`),
    check: async (files) => {
      batches.push(files.length);
      return files.map((file) => file.sha256).filter(options.held ?? (() => false));
    },
    upload: (run) => new Promise((end) => {
      sent.push(run.item.path);
      running.push({ run, end });
      most = Math.max(most, running.filter((entry) => !entry.run.item.reason).length);
    }),
    refresh: () => {},
    later: (notify) => queueMicrotask(notify),
    scanZip: (file) => scanZip(file).catch((error: unknown) => {
      throw error instanceof ZipError ? new ZipRefused(error.message) : error;
    }),
    roomLeft: async () => options.room ?? null,
    account: options.account,
  };
  const store = new UploadStore(deps);
  const settle = async () => {
    for (let i = 0; i < 3; i++) await vi.runAllTimersAsync();
  };
  const finishAll = async () => {
    for (;;) {
      await settle();
      const open = running.splice(0);
      if (open.length === 0) return;
      for (const { run, end } of open) {
        run.onProgress(run.item.size);
        end({ result: run.item.kind === "art" ? { status: "art" } : { status: "added", trackId: `t-${run.item.id}` } });
      }
    }
  };
  return { store, deps, batches, sent, running, finishAll, settle, most: () => most };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("upload store", { timeout: 30_000 }, () => {
  it("shows each album's cover while its files are listed, a picture made a URL once, and lets the URLs go with the list", async () => {
    let made = 0;
    const revoked: string[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:${++made}`);
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
    const { store, finishAll } = harness();
    const art = new Blob(["jpeg"]);
    store.add([picked("A/01.flac"), picked("A/02.flac"), picked("B/01.flac")],
      {}, { "A/01.flac": art, "A/02.flac": art, "B/01.flac": "/api/discover/cover/rg?size=500" });
    expect([store.coverFor("A/01.flac"), store.coverFor("A/02.flac"), store.coverFor("B/01.flac"), store.coverFor("C/01.flac")])
      .toEqual(["blob:1", "blob:1", "/api/discover/cover/rg?size=500", null]);
    await finishAll();
    store.clearFinished();
    expect(revoked).toEqual(["blob:1"]);
    expect(store.coverFor("A/01.flac")).toBeNull();
    vi.restoreAllMocks();
  });

  it("sorts a folder into music, folder art and files that stay, and adds the same folder only once", async () => {
    const { store, finishAll } = harness();
    expect(store.add(albumFolder())).toBe(11);
    const { items, otherSkipped } = store.getSnapshot();
    expect(items.filter((item) => item.kind === "audio").map((item) => item.status)).toEqual(["hashing", ...Array(9).fill("queued")]);
    // Art needs no hash: it starts in `waiting` and goes up at once.
    expect(items.filter((item) => item.kind === "art").map((item) => item.status)).toEqual(["uploading"]);
    expect(otherSkipped).toBe(1);
    expect(store.add(albumFolder())).toBe(0);
    await finishAll();
    const summary = uploadSummary(store.getSnapshot().items);
    expect([summary.added, summary.art, summary.active]).toEqual([10, 1, 0]);
  });

  it.each([
    { held: "every song", isHeld: () => true },
    { held: "no song", isHeld: () => false },
  ])("sends a folder's art from the start like any other file, and the service's answer files it, with $held already there", async ({ isHeld }) => {
    const harnessed = harness({ held: isHeld });
    harnessed.store.add(albumFolder());
    await harnessed.finishAll();
    expect(harnessed.store.getSnapshot().items.find((item) => item.kind === "art")?.status).toBe("art");
    expect(harnessed.sent[0]).toBe("Album/cover.jpg");
    expect(harnessed.deps.storage.get(PENDING_KEY)).toBeNull(); // nothing is left for the next page
  });

  it("checks hashes in batches of at most 200, skips what the service holds and uploads three at a time", async () => {
    const { store, batches, finishAll, most } = harness({ held: (sha) => /-(1\d\d)$/.test(sha) && Number(sha.slice(-3)) % 2 === 0 });
    store.add(Array.from({ length: 250 }, (_, i) => picked(`Big/${i}.flac`, 100 + (i % 50))));
    await finishAll();
    expect(batches.every((size) => size <= 200)).toBe(true);
    expect(batches.reduce((a, b) => a + b, 0)).toBe(250);
    expect(most()).toBe(3);
    const summary = uploadSummary(store.getSnapshot().items);
    expect(summary.skipped).toBe(125);
    expect(summary.added).toBe(125);
    expect(store.getSnapshot().items.find((item) => item.status === "skipped")?.reason).toBe("Already in your library");
  });

  it("keeps the unfinished files for the next page, which forgets them once they are added again", async () => {
    const storage = storageArea();
    const first = harness({ storage });
    first.store.add(albumFolder());
    await first.settle();
    expect(storage.getJson<unknown[]>(PENDING_KEY)).toHaveLength(11);

    const next = harness({ storage });
    expect(next.store.getSnapshot().interrupted).toHaveLength(11);
    next.store.add(albumFolder().slice(0, 5));
    expect(next.store.getSnapshot().interrupted).toHaveLength(7);
    await next.finishAll();
    expect(storage.getJson<unknown[]>(PENDING_KEY)).toHaveLength(7);
    next.store.dismissInterrupted();
    expect(storage.get(PENDING_KEY)).toBeNull();
  });

  it("keeps each account's unfinished files apart: a sign-out stops the uploads and keeps them for the account that started them", async () => {
    const storage = storageArea();
    storage.setJson(PENDING_KEY, [{ path: "Older/01.flac", size: 3 }]);  // kept before lists were per account
    const page = harness({ storage, account: "usr-ada" });
    expect(page.store.getSnapshot().interrupted).toEqual([{ path: "Older/01.flac", size: 3 }]);
    expect(storage.get(PENDING_KEY)).toBeNull();
    page.store.add(albumFolder());
    await page.settle();
    expect(page.running.length).toBeGreaterThan(0);

    page.store.stopForSignOut();
    expect(page.store.getSnapshot()).toMatchObject({ items: [], interrupted: [], interruptedZips: [] });
    const adas = storage.getJson<unknown[]>(accountKey(PENDING_KEY, "usr-ada"));
    expect(adas).toHaveLength(12);
    // The uploads cut off by the sign-out end later; what they leave changes no one's list.
    for (const { end } of page.running.splice(0)) end({ failed: "Sign in again" });
    await page.settle();
    expect(storage.getJson<unknown[]>(accountKey(PENDING_KEY, "usr-ada"))).toEqual(adas);

    page.store.useAccount("usr-bo");
    expect(page.store.getSnapshot().interrupted).toEqual([]);
    page.store.add([picked("Bo/01.flac")]);
    await page.settle();
    page.store.stopForSignOut();
    page.store.useAccount("usr-bo");
    expect(page.store.getSnapshot().interrupted).toEqual([{ path: "Bo/01.flac", size: 10 }]);
    page.store.dismissInterrupted();
    expect(storage.get(accountKey(PENDING_KEY, "usr-bo"))).toBeNull();

    page.store.useAccount("usr-ada");
    expect(page.store.getSnapshot().interrupted).toEqual(adas);
  });

  it("fails a file that can't be read, and uploads unchecked the one a broken worker was hashing", async () => {
    const { store, batches, finishAll } = harness({
      hash: async (file) => {
        if (file.name === "01.flac") throw new Error("boom");
        if (file.name === "02.flac") throw new WorkerBroke();
        return `sha-${file.name}`;
      },
    });
    store.add([picked("A/01.flac"), picked("A/02.flac"), picked("A/03.flac")]);
    await finishAll();
    expect(store.getSnapshot().items.map((item) => [item.status, item.reason])).toEqual([
      ["failed", "Could not read the file: boom"], ["added", undefined], ["added", undefined]]);
    expect(batches).toEqual([1]);
  });

  it("stops uploads and tries failed ones again", async () => {
    const { store, running, settle, finishAll } = harness();
    const aborted: string[] = [];
    store.add([picked("A/01.flac"), picked("A/02.flac")]);
    await settle();
    for (const { run } of running) run.onStarted(() => aborted.push(run.item.path));
    running[0].end({ failed: "Connection lost" });
    await settle();
    expect(store.getSnapshot().items.map((item) => item.status)).toEqual(["failed", "uploading"]);
    store.cancel();
    expect(aborted).toEqual(["A/02.flac"]);
    expect(store.getSnapshot().items.map((item) => item.status)).toEqual(["failed", "cancelled"]);
    running.splice(0);
    store.retryFailed();
    await finishAll();
    expect(store.getSnapshot().items.map((item) => item.status)).toEqual(["added", "cancelled"]);
  });

  describe("zips", () => {
    const zipOf = (files: Parameters<typeof zipSync>[0], name = "Download.zip") =>
      ({ path: name, file: new File([zipSync(files) as BlobPart], name, { lastModified: 7 }) });
    const album = { "Band - Album/01.flac": new Uint8Array(300).fill(1), "Band - Album/02.flac": new Uint8Array(200).fill(2),
      "Band - Album/cover.jpg": new Uint8Array(20), "Band - Album/notes.txt": strToU8("x") };
    const untilZips = async (store: UploadStore, done: (statuses: string[]) => boolean) => {
      for (let i = 0; i < 50 && !done(store.getSnapshot().zips.map((zip) => zip.status)); i++) await vi.runAllTimersAsync();
    };

    it("opens a picked zip and uploads its music and art from the zip's entries, remembered until they finish", async () => {
      const storage = storageArea();
      storage.setJson(PENDING_ZIPS_KEY, [{ name: "Download.zip", size: 1, lastModified: 7, files: 2 }, { name: "Other.zip", size: 5, lastModified: 1, files: 1 }]);
      const { store, running, sent, settle, finishAll } = harness({ storage });
      expect(store.getSnapshot().interruptedZips.map((zip) => zip.name)).toEqual(["Download.zip", "Other.zip"]);
      const zip = zipOf(album);
      store.add([zip]);
      await untilZips(store, (statuses) => statuses[0] === "started");
      const [job] = store.getSnapshot().zips;
      expect(job).toMatchObject({ name: "Download.zip", status: "started", nested: 0, other: { count: 1, exts: ["txt"] } });
      expect(job.albums).toEqual([{ group: `${job.id}:Band - Album`, title: "Band - Album", tracks: 2, formats: ["FLAC"], cover: true, bytes: 500 }]);
      await settle();
      expect(running.map(({ run }) => [run.item.path, run.item.group, run.file.name, run.file.size])).toEqual([
        ["Band - Album/cover.jpg", job.albums[0].group, "cover.jpg", 20],
        ["Band - Album/01.flac", job.albums[0].group, "01.flac", 300], ["Band - Album/02.flac", job.albums[0].group, "02.flac", 200]]);
      expect(new Uint8Array(await running[1].run.file.arrayBuffer())).toEqual(new Uint8Array(300).fill(1));
      // The zip (not its files) is what the next page is told of; the one dropped is a zip of the same name, size and time.
      expect(storage.getJson(PENDING_ZIPS_KEY)).toEqual([
        { name: "Download.zip", size: 1, lastModified: 7, files: 2 }, { name: "Other.zip", size: 5, lastModified: 1, files: 1 },
        { name: "Download.zip", size: zip.file.size, lastModified: 7, files: 3 }]);
      expect(storage.get(PENDING_KEY)).toBeNull();
      await finishAll();
      expect(sent).toHaveLength(3);
      expect(storage.getJson(PENDING_ZIPS_KEY)).toEqual([
        { name: "Download.zip", size: 1, lastModified: 7, files: 2 }, { name: "Other.zip", size: 5, lastModified: 1, files: 1 }]);
      store.dismissInterruptedZips();
      expect(storage.get(PENDING_ZIPS_KEY)).toBeNull();
    });

    it("asks about zips inside and a Kestle too small before it starts, and stops when told no", async () => {
      const { store, settle, running } = harness({ room: 400 });
      store.add([zipOf({ ...album, "Band - Album/bonus.zip": new Uint8Array(5), "extra.zip": new Uint8Array(5) })]);
      await untilZips(store, (statuses) => statuses[0] === "asking");
      const id = store.getSnapshot().zips[0].id;
      expect(store.getSnapshot().zips[0].asks).toEqual([{ kind: "nested", count: 2 }, { kind: "quota", bytes: 500, left: 400 }]);
      store.answerZip(id, true);
      expect(store.getSnapshot().zips[0]).toMatchObject({ status: "asking", asks: [{ kind: "quota" }] });
      store.answerZip(id, true);
      await settle();
      expect(store.getSnapshot().zips[0].status).toBe("started");
      expect(running).toHaveLength(3);

      const other = harness({ room: 0 });
      other.store.add([zipOf(album, "Second.zip")]);
      await untilZips(other.store, (statuses) => statuses[0] === "asking");
      other.store.answerZip(other.store.getSnapshot().zips[0].id, false);
      await other.settle();
      expect([other.store.getSnapshot().zips[0].status, other.store.getSnapshot().items]).toEqual(["cancelled", []]);
    });

    it.each([
      { name: "a damaged zip", file: new File([new Uint8Array(100)], "Bad.zip"), status: "error",
        error: "This zip could not be opened. It may be damaged or not fully downloaded." },
      { name: "a password-protected zip", file: (() => {
        const bytes = zipSync({ "a/1.flac": new Uint8Array(10) });
        for (let at = 0; at + 4 <= bytes.length; at++) if (new DataView(bytes.buffer).getUint32(at, true) === 0x02014b50) bytes[at + 8] |= 1;
        return new File([bytes as BlobPart], "Locked.zip");
      })(), status: "error", error: "This zip is password protected. Unzip it on your computer, then drop the folder." },
      { name: "a zip of other files", file: new File([zipSync({ "a/readme.txt": strToU8("x") }) as BlobPart], "Docs.zip"), status: "empty", error: undefined },
    ])("shows $name as not opened, with its reason", async ({ file, status, error }) => {
      const { store } = harness();
      store.add([{ path: file.name, file }]);
      await untilZips(store, (statuses) => statuses[0] !== "reading");
      const [zip] = store.getSnapshot().zips;
      expect([zip.status, zip.error]).toEqual([status, error]);
      expect(store.getSnapshot().items).toEqual([]);
    });

    it("fails a file whose entry can't be read, and stops one album of a zip on its own", async () => {
      const bytes = zipSync({ "A/1.flac": [new Uint8Array(64 << 10), { level: 1 }], "B/1.flac": new Uint8Array(10).fill(3), "B/2.flac": new Uint8Array(11) });
      for (let at = 0; at + 4 <= bytes.length; at++) {
        if (new DataView(bytes.buffer).getUint32(at, true) !== 0x02014b50) continue;
        new DataView(bytes.buffer).setUint32(at + 24, 100, true); // the first entry says it unpacks to 100 bytes
        break;
      }
      const { store, settle } = harness();
      store.add([{ path: "Two.zip", file: new File([bytes as BlobPart], "Two.zip") }]);
      await untilZips(store, (statuses) => statuses[0] === "started");
      await settle();
      const [job] = store.getSnapshot().zips;
      store.cancelGroup(job.albums[1].group);
      await settle();
      expect(store.getSnapshot().items.map((item) => [item.path, item.status, item.reason])).toEqual([
        ["Two/A/1.flac", "failed", "Could not read this file from the zip"],
        ["Two/B/1.flac", "cancelled", undefined], ["Two/B/2.flac", "cancelled", undefined]]);
    });
  });
});
