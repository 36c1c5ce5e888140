import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wrapStorage } from "../services/storage";
import { WorkerBroke } from "./hasher";
import { uploadSummary } from "./summary";
import { PENDING_KEY, UploadStore, type UploadRun, type UploadStoreDeps } from "./store";
import type { UploadEnd } from "./tus";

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
function harness(options: { held?: (sha: string) => boolean; hash?: (file: File) => Promise<string>; storage?: ReturnType<typeof storageArea> } = {}) {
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
  it("sorts a folder into music, folder art and files that stay, and adds the same folder only once", async () => {
    const { store, finishAll } = harness();
    expect(store.add(albumFolder())).toBe(11);
    const { items, otherSkipped } = store.getSnapshot();
    expect(items.filter((item) => item.kind === "audio").map((item) => item.status)).toEqual(["hashing", ...Array(9).fill("queued")]);
    expect(items.filter((item) => item.kind === "art").map((item) => item.status)).toEqual(["waiting"]);
    expect(otherSkipped).toBe(1);
    expect(store.add(albumFolder())).toBe(0);
    await finishAll();
    const summary = uploadSummary(store.getSnapshot().items);
    expect([summary.added, summary.art, summary.active]).toEqual([10, 1, 0]);
  });

  it.each([
    { held: "every song", isHeld: () => true, art: "skipped", sent: [] as string[] },
    { held: "one song", isHeld: (sha: string) => sha.startsWith("sha-01.flac"), art: "art", sent: ["Album/cover.jpg"] },
    { held: "no song", isHeld: () => false, art: "art", sent: ["Album/cover.jpg"] },
  ])("sends a folder's art once its music is checked, unless $held of the folder is already there", async ({ isHeld, art, sent }) => {
    const harnessed = harness({ held: isHeld });
    harnessed.store.add(albumFolder());
    await harnessed.finishAll();
    expect(harnessed.store.getSnapshot().items.find((item) => item.kind === "art")?.status).toBe(art);
    expect(harnessed.sent.filter((path) => path.endsWith(".jpg"))).toEqual(sent);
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
});
