import { describe, expect, it } from "vitest";
import { memoryCard, type MemoryCard } from "../testing/memory_card";
import { plan, track } from "../testing/sync_plans";
import { CardDirHandle, makeStreamFetch } from "./card_bridge";
import { HttpStatusError, ItemError, SyncError } from "./errors";
import { foldPath, readManifest, writeManifest, type SyncManifest } from "./files";
import { planWithFoundSongs } from "./matching";
import { hasChanges, pendingCounts, type PlanTrack, type SyncPlan } from "./plan";
import { classifySyncFailure, runSync, type SyncClock, type SyncRunInput } from "./run";

const bytes = (n: number, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * seed) % 251);

/** A clock whose sleeps return at once and move time on. */
function fakeClock() {
  let now = Date.parse("2026-12-15T10:00:00Z");
  const sleeps: number[] = [];
  const clock: SyncClock = {
    now: () => now,
    sleep: async (ms) => {
      sleeps.push(ms);
      now += ms;
    },
  };
  return { clock, sleeps };
}

type Route = (attempt: number, signal: AbortSignal) => Response | Promise<Response>;

/** The service's files: each URL answers its bytes unless a route says otherwise. */
function service(files: Record<string, Uint8Array>, routes: Record<string, Route> = {}) {
  const log: string[] = [];
  const fetch = async (url: string, init: RequestInit) => {
    log.push(url);
    const route = routes[url];
    if (route) return route(log.filter((u) => u === url).length, init.signal!);
    const body = files[url];
    if (!body) return new Response('{"error":"Not found"}', { status: 404 });
    return new Response(body.slice(), { headers: { "Content-Length": String(body.byteLength) } });
  };
  return { fetch, log };
}

function setup(tracks: PlanTrack[], extra: Partial<SyncPlan> = {}, card = memoryCard()) {
  const p = plan(tracks, extra);
  const files = Object.fromEntries(tracks.map((t, i) => [t.streamUrl, bytes(t.size, i + 1)]));
  return { card, plan: p, files };
}

async function run(card: MemoryCard, p: SyncPlan, fetch: SyncRunInput["fetch"], extra: Partial<SyncRunInput> = {}) {
  const { clock, sleeps } = fakeClock();
  const result = await runSync({
    root: CardDirHandle.card({ path: card.root, name: "card" }, card.invoke),
    plan: p,
    signal: new AbortController().signal,
    onProgress: () => {},
    card: { id: "card-1", name: "Walkman", others: { "card-2": "Sony" } },
    allowRemovals: false,
    fetch,
    clock,
    ...extra,
  });
  return { result, sleeps, manifest: readManifest(card.text(".sonvella/sync.json")!) };
}

const swapFiles = (card: MemoryCard) => [...card.files.keys()].filter((path) => path.endsWith(".sonvella-swap"));

describe("runSync", () => {
  it("copies a plan, leaves the user's files alone and records what it wrote; the next run copies nothing", async () => {
    const tracks = [track("t1", "al1", 300), track("t2", "al1", 200), track("t3", "al1", 100, { path: "Music/Artist/al1/Who: Me?.flac" }), track("t4", "al1", 50)];
    const { card, plan: p, files } = setup(tracks, {
      covers: [{ albumId: "al1", path: "Music/Artist/al1/cover.jpg", url: "/api/art/al1", version: "1" }],
      playlists: [{ playlistId: "p1", path: "Playlists/Mix.m3u", content: "../Music/Artist/al1/t1.flac\n", version: "1" }],
    });
    files["/api/art/al1"] = bytes(40);
    card.put("Music/Mine/own.mp3", "mine");
    card.put("notes.txt", "notes");
    card.put(tracks[3].path, "planted by the user");
    const first = service(files);
    const { result, manifest } = await run(card, p, first.fetch);
    expect(result).toMatchObject({ copied: 4, replaced: 0, removed: 0, unchanged: 0, stopped: false, error: null, errorCode: null });
    expect(result.skipped).toEqual([
      { path: tracks[2].path, message: "Sonvella can’t write a file with this name.", reason: "bad_name" },
      { path: tracks[3].path, message: "A different file is already here. Sonvella left it alone.", reason: "in_way" },
    ]);
    expect(card.files.get(tracks[0].path)).toEqual(files["/api/stream/t1"]);
    expect(card.text(tracks[3].path)).toBe("planted by the user");
    expect(card.text("Music/Mine/own.mp3")).toBe("mine");
    expect(Object.keys(manifest.tracks)).toEqual(["t1", "t2"]);
    expect(manifest.tracks.t1.size).toBe(300);
    expect(manifest.covers.al1.size).toBe(40);
    expect(manifest).toMatchObject({ account: "acc", cardId: "card-1", player: "Walkman", pending: [] });
    // The planted file made the album folder already; only the folder the sync made is its own.
    expect(manifest.dirs).toEqual(["Playlists"]);
    expect(swapFiles(card)).toEqual([]);

    const second = service(files);
    const again = await run(card, p, second.fetch);
    expect(second.log).toEqual([]);
    expect(again.result).toMatchObject({ copied: 0, unchanged: 4 });
  });

  it("leaves a card that counts nothing to do after a song of the user's stood in and a file of the user's was in the way", async () => {
    const a = track("a", "al1", 100, { tags: { originalSize: 100, suffix: "flac" } });
    const b = track("b", "al2", 100);
    const { card, plan: p, files } = setup([a, b], {
      covers: ["al1", "al2"].map((album) => ({ albumId: album, path: `Music/Artist/${album}/cover.jpg`, url: `/api/art/${album}`, version: "1" })),
      playlists: [{ playlistId: "p1", path: "Playlists/Mix.m3u", content: `../${a.path}\n../${b.path}\n`, version: "1" }],
    });
    card.put("Mine/a.flac", bytes(100));
    card.put("Music/Artist/al2/cover.jpg", "the user's picture");
    const { result, manifest } = await run(card, p, service(files).fetch);
    expect(manifest.found).toEqual({ a: { path: "Mine/a.flac", size: 100 } });
    expect(result.skipped.map((problem) => [problem.path, problem.reason])).toEqual([["Music/Artist/al2/cover.jpg", "in_way"]]);

    // Counted against the plan as the service sends it, the found song's cover and the playlist's version
    // would be work forever; counted as the run carries it out, only the cover in the way is left,
    // and that too is nothing to do while the user's file stays.
    const asRun = planWithFoundSongs(manifest, p);
    expect(pendingCounts(manifest, asRun)).toMatchObject({ add: 0, update: 0, remove: 0, other: 1, there: 2 });
    expect(hasChanges(pendingCounts(manifest, asRun, new Set([foldPath("Music/Artist/al2/cover.jpg")])))).toBe(false);
  });

  it("moves, updates and takes off files, removing emptied folders but not one holding the user's file", async () => {
    const [a, b, c] = [track("a", "al1"), track("b", "al2"), track("c", "al3")];
    const { card, plan: p, files } = setup([a, b, c]);
    await run(card, p, service(files).fetch);
    card.put("Music/Artist/al3/mine.txt", "keep me");
    const next = plan([{ ...a, sha256: "new" }]);
    const { result, manifest } = await run(card, next, service({ ...files, "/api/stream/a": bytes(100, 9) }).fetch);
    expect(result).toMatchObject({ replaced: 1, removed: 2, copied: 0 });
    expect(card.dirs.has("Music/Artist/al2")).toBe(false);
    expect(card.dirs.has("Music/Artist/al3")).toBe(true);
    expect(manifest.dirs).toContain("Music/Artist/al3");
    expect(card.files.get(a.path)).toEqual(bytes(100, 9));
  });

  it("fails a 404 at once and tries a 503 five times, waiting 1, 3, 8 and 15 s", async () => {
    const { card, plan: p, files } = setup([track("gone"), track("busy")]);
    const answers = service(files, {
      "/api/stream/gone": () => new Response('{"error":"Gone"}', { status: 404 }),
      "/api/stream/busy": () => new Response("", { status: 503 }),
    });
    const { result, sleeps, manifest } = await run(card, p, answers.fetch, { concurrency: 1 });
    expect(answers.log.filter((u) => u.endsWith("gone"))).toHaveLength(1);
    expect(answers.log.filter((u) => u.endsWith("busy"))).toHaveLength(5);
    expect(sleeps).toEqual([1000, 3000, 8000, 15000]);
    expect(result.failed).toEqual([
      { path: p.tracks[0].path, message: "No longer in your library.", reason: "failed" },
      { path: p.tracks[1].path, message: "The server answered 503.", reason: "failed" },
    ]);
    expect(result.error).toBeNull();
    expect(manifest.pending).toEqual([p.tracks[0].path, p.tracks[1].path]);
  });

  it("asks for the next file while one copies, and tries that file as often as any other", async () => {
    const [fine, busy] = [track("fine", "al1", 300), track("busy", "al1", 200)];
    const { card, plan: p, files } = setup([fine, busy]);
    const fineThere: boolean[] = [];
    const answers = service(files, {
      "/api/stream/busy": () => {
        fineThere.push(card.files.has(fine.path));
        return new Response("", { status: 503 });
      },
    });
    const { result, sleeps, manifest } = await run(card, p, answers.fetch, { concurrency: 1 });
    expect(fineThere).toEqual([false, true, true, true, true]);
    expect(sleeps).toEqual([1000, 3000, 8000, 15000]);
    expect(result).toMatchObject({ copied: 1, failed: [{ path: busy.path, message: "The server answered 503.", reason: "failed" }] });
    expect(manifest.pending).toEqual([busy.path]);
    expect(swapFiles(card)).toEqual([]);
  });

  it("stops with disk_full and the bytes still needed when the card fills up", async () => {
    const { card, plan: p, files } = setup([track("a", "al1", 4000), track("b", "al1", 5000), track("c", "al1", 6000)], {}, memoryCard("/media/card", 7000));
    const { result, manifest } = await run(card, p, service(files).fetch, { concurrency: 1 });
    expect(result).toMatchObject({ copied: 1, errorCode: "disk_full", needed: 11000, stopped: true });
    expect(result.error).toContain("It needs about 10.7 KB more");
    expect(manifest.pending).toEqual([p.tracks[1].path, p.tracks[2].path]);
    expect(swapFiles(card)).toEqual([]);
  });

  it("keeps unfinished copies pending after a stop, with no file at their names", async () => {
    const stop = new AbortController();
    const { card, plan: p, files } = setup([track("a"), track("b"), track("c")]);
    let finalSeenDuringCopy: boolean | null = null;
    const answers = service(files, {
      "/api/stream/b": (_, signal) => {
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(bytes(40));
          },
          pull() {
            finalSeenDuringCopy = card.files.has(p.tracks[1].path);
            stop.abort();
            return new Promise((_, reject) => signal.addEventListener("abort", () => reject(new DOMException("Stopped", "AbortError"))));
          },
        });
        return new Response(body, { headers: { "Content-Length": "100" } });
      },
    });
    const { result, manifest } = await run(card, p, answers.fetch, { concurrency: 1, signal: stop.signal });
    expect(finalSeenDuringCopy).toBe(false);
    expect(result).toMatchObject({ copied: 1, stopped: true, error: null, errorCode: null });
    expect(manifest.pending).toEqual([p.tracks[1].path, p.tracks[2].path]);
    expect(card.files.has(p.tracks[1].path)).toBe(false);
    expect(swapFiles(card)).toEqual([]);
  });

  it("ends with removed when the card goes away during a copy", async () => {
    const { card, plan: p, files } = setup([track("a"), track("b")]);
    const answers = service(files, {
      "/api/stream/a": () => {
        card.present = false;
        return new Response(bytes(100), { headers: { "Content-Length": "100" } });
      },
    });
    const { clock } = fakeClock();
    const result = await runSync({
      root: CardDirHandle.card({ path: card.root, name: "card" }, card.invoke),
      plan: p,
      signal: new AbortController().signal,
      onProgress: () => {},
      card: { id: "card-1", name: "Walkman", others: {} },
      allowRemovals: false,
      fetch: answers.fetch,
      clock,
      concurrency: 1,
    });
    expect(result).toMatchObject({ errorCode: "removed", stopped: true, copied: 0 });
    expect(answers.log).toEqual(["/api/stream/a"]);
  });

  describe("through the program's streams", () => {
    /** The service behind the program's streams, fetched as the page fetches it. */
    function programStreams(card: MemoryCard, files: Record<string, Uint8Array>, chunk = 64) {
      for (const [url, body] of Object.entries(files)) card.serve(url, body, chunk);
      const fetch = makeStreamFetch(card.invoke);
      return (url: string, init: RequestInit) => fetch(url, init);
    }
    const commands = (card: MemoryCard) => card.calls.map((call) => call.command);

    it("lets the program move each file's bytes to the card, with progress between its calls", async () => {
      const tracks = [track("a", "al1", 300), track("b", "al1", 200)];
      const { card, plan: p, files } = setup(tracks);
      const seen: number[] = [];
      const { result, manifest } = await run(card, p, programStreams(card, files), { onProgress: (progress) => seen.push(progress.bytesDone) });
      expect(result).toMatchObject({ copied: 2, bytes: 500, error: null });
      expect(card.files.get(tracks[0].path)).toEqual(files["/api/stream/a"]);
      expect(manifest.tracks.b.size).toBe(200);
      expect(commands(card).filter((command) => command === "fs_write_stream")).toHaveLength(2);
      expect(commands(card)).not.toContain("stream_read");
      expect(seen.at(-1)).toBe(500);
      expect(swapFiles(card)).toEqual([]);
    });

    it("lets go of the stream and the write opened ahead for the next file when stopped", async () => {
      const stop = new AbortController();
      const { card, plan: p, files } = setup([track("a", "al1", 300), track("b", "al1", 200), track("c", "al1", 100)]);
      // Stopped once a is on the card, b having been opened while a's bytes moved.
      const onProgress = (progress: { bytesDone: number }) => progress.bytesDone === 300 && stop.abort();
      const { result, manifest } = await run(card, p, programStreams(card, files), { concurrency: 1, signal: stop.signal, onProgress });
      expect(result).toMatchObject({ copied: 1, stopped: true, error: null });
      expect(manifest.pending).toEqual([p.tracks[1].path, p.tracks[2].path]);
      expect(card.files.has(p.tracks[1].path)).toBe(false);
      expect(swapFiles(card)).toEqual([]);
      const streams = (command: string) => card.calls.filter((call) => call.command === command).map((call) => call.args);
      expect(streams("stream_open").map((args) => args.path)).toEqual(["/api/stream/a", "/api/stream/b"]);
      expect(streams("stream_close").filter((args) => args.id === 2)).toEqual([{ id: 2 }]);
    });

    it.each([
      ["a file over 4 GB", "NotReadableError", { room: 100 }, "Over 4 GB. Memory cards formatted as FAT32 cannot hold files this big."],
      ["a stream that breaks off", "NetworkError", {}, "Could not reach the server."],
    ])("ends %s with no file at its name and the stream let go", async (_, failure, room, message) => {
      const { card, plan: p, files } = setup([track("a", "al1", 300)]);
      const fetch = programStreams(card, files);
      card.fail = (command, args) => {
        if (command !== "fs_write_stream") return null;
        if ("room" in room) {
          args.room = room.room;
          return null;
        }
        return failure + ": The connection was reset";
      };
      const { result, manifest } = await run(card, p, fetch);
      expect(result.failed).toEqual([{ path: p.tracks[0].path, message, reason: "failed" }]);
      expect(card.files.has(p.tracks[0].path)).toBe(false);
      expect(manifest.pending).toEqual([p.tracks[0].path]);
      expect(swapFiles(card)).toEqual([]);
      expect(commands(card).filter((command) => command === "stream_close").length).toBeGreaterThan(0);
    });
  });

  it("fails a file over 4 GB by its Content-Length without trying again", async () => {
    const { card, plan: p, files } = setup([track("huge")]);
    const answers = service(files, {
      "/api/stream/huge": () => new Response(bytes(10), { headers: { "Content-Length": "4294967296" } }),
    });
    const { result } = await run(card, p, answers.fetch);
    expect(result.failed).toEqual([{ path: p.tracks[0].path, message: "Over 4 GB. Memory cards formatted as FAT32 cannot hold files this big.", reason: "failed" }]);
    expect(answers.log).toHaveLength(1);
  });

  it("adopts an identical track already at its path instead of copying it", async () => {
    const t = track("same", "al1", 10);
    const { card, plan: p, files } = setup([t]);
    card.put(t.path, bytes(10));
    const answers = service(files);
    const { result, manifest } = await run(card, p, answers.fetch);
    expect(answers.log).toEqual([]);
    expect(result.unchanged).toBe(1);
    expect(manifest.tracks.same.size).toBe(10);
  });

  it("keeps files an interrupted run wrote its own, even when a later run fails before copying", async () => {
    const [a, b] = [track("a"), track("b")];
    const { card, plan: p, files } = setup([a, b]);
    const earlier: SyncManifest = { ...readManifestOf({ account: "acc", cardId: "card-1" }), pending: [b.path] };
    card.put(".sonvella/sync.json", JSON.stringify(earlier));
    card.put(b.path, "written before the program was killed, never recorded");
    let failSize = true;
    card.fail = (command, args) =>
      command === "fs_sizes" && (args.rels as string[]).includes(a.path) && failSize ? "NotReadableError: Input/output error" : null;
    const failed = await run(card, p, service(files).fetch);
    expect(failed.result).toMatchObject({ errorCode: "other", error: "Input/output error" });
    expect(failed.manifest.pending).toEqual([b.path]);
    failSize = false;
    const { result } = await run(card, p, service(files).fetch);
    expect(result.skipped).toEqual([]);
    expect(result.copied).toBe(2);
  });

  it.each([
    ["another account", { account: "other" }, "other_account"],
    ["another player of the account", { account: "acc", cardId: "card-2" }, "other_player"],
    ["a newer version", { version: 2 }, "newer_manifest"],
  ])("refuses a card synced for %s and changes nothing", async (_, manifest, code) => {
    const { card, plan: p, files } = setup([track("a")]);
    const text = JSON.stringify({ ...readManifestOf({}), ...manifest });
    card.put(".sonvella/sync.json", text);
    const before = new Map(card.files);
    await expect(run(card, p, service(files).fetch)).rejects.toMatchObject({ code });
    expect(card.files).toEqual(before);
  });

  it("keeps a damaged manifest beside it, never over an earlier one, and starts over", async () => {
    const { card, plan: p, files } = setup([track("a")]);
    const damagedCopies = () =>
      [...card.files.keys()].filter((path) => /^\.sonvella\/sync\.damaged-\d{8}T\d{9}Z(-\d+)?\.json$/i.test(path)).sort();
    card.put(".sonvella/sync.json", '{"format":"elsewhere"}');
    const { manifest, result } = await run(card, p, service(files).fetch);
    expect(damagedCopies().map((path) => card.text(path))).toEqual(['{"format":"elsewhere"}']);
    expect(result.copied).toBe(1);
    expect(manifest.cardId).toBe("card-1");

    card.put(".sonvella/sync.json", '{"format":"again"');
    await run(card, p, service(files).fetch);
    expect(damagedCopies().map((path) => card.text(path)).sort()).toEqual(['{"format":"again"', '{"format":"elsewhere"}']);
  });

  it("takes over a card whose id no player of the account has, keeping what it recorded", async () => {
    const { card, plan: p, files } = setup([track("a"), track("b")]);
    await run(card, { ...p, tracks: [p.tracks[0]] }, service(files).fetch);
    const before = readManifest(card.text(".sonvella/sync.json")!);
    card.put(".sonvella/sync.json", writeManifest({ ...before, cardId: "card-gone", player: "Old player" }));
    const { manifest, result } = await run(card, p, service(files).fetch);
    expect(manifest).toMatchObject({ cardId: "card-1", player: "Walkman" });
    expect(result).toMatchObject({ copied: 1, unchanged: 1, error: null });
    expect(Object.keys(manifest.tracks).sort()).toEqual(["a", "b"]);
  });
});

function readManifestOf(extra: Record<string, unknown>): SyncManifest {
  return readManifest(JSON.stringify({ format: "sonvella-sync", version: 1, ...extra }));
}

describe("classifySyncFailure", () => {
  const named = (name: string) => new DOMException("m", name);
  it.each([
    ["a SyncError", new SyncError("big_removal", { count: 3 }), "big_removal", false, undefined],
    ["an ItemError", new ItemError("The copy came out the wrong size.", true), null, true, "The copy came out the wrong size."],
    ["401", new HttpStatusError(401), "signed_out", false, undefined],
    ["404", new HttpStatusError(404), null, false, "No longer in your library."],
    ["429", new HttpStatusError(429), null, true, "The server answered 429."],
    ["400", new HttpStatusError(400, "Bad"), null, false, "Bad"],
    ["a full card", named("QuotaExceededError"), "disk_full", false, undefined],
    ["a folder not chosen", named("NotAllowedError"), "permission", false, undefined],
    ["a folder in the way", named("TypeMismatchError"), null, false, "A folder or file with the same name is in the way."],
    ["a file in use", named("NoModificationAllowedError"), null, true, "The file is in use or read-only."],
    ["no connection", new TypeError("x"), null, true, "Could not reach the server."],
    ["anything else", named("NotReadableError"), null, true, "m"],
  ])("%s", async (_, error, code, retry, message) => {
    const failure = await classifySyncFailure(error, async () => true);
    expect(failure.fatal?.code ?? null).toBe(code);
    expect(failure.retry).toBe(retry);
    if (message) expect(failure.message).toBe(message);
  });

  it("calls anything else with the card gone a removed card", async () => {
    expect((await classifySyncFailure(new DOMException("", "NotReadableError"), async () => false)).fatal?.code).toBe("removed");
    expect((await classifySyncFailure(new Error(""), async () => true)).message).toBe("Could not write this file.");
  });
});
