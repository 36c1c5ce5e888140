import { describe, expect, it, vi } from "vitest";
import { memoryCard } from "../testing/memory_card";
import { CardDirHandle, CardFolder, cardError, makeStreamFetch } from "./card_bridge";

describe("cardError", () => {
  it.each([
    ["QuotaExceededError: The card is full", "QuotaExceededError", "The card is full"],
    ["NotFoundError:The card isn't there", "NotFoundError", "The card isn't there"],
    ["NotFoundError:", "NotFoundError", "NotFoundError"],
    ["NotFoundError: ", "NotFoundError", "NotFoundError"],
    ["TypeMismatchError: first line\nsecond line", "TypeMismatchError", "first line\nsecond line"],
    ["The disk is on fire", "NotReadableError", "The disk is on fire"],
    ["", "NotReadableError", ""],
  ])("%j", (text, name, message) => {
    const error = cardError(text);
    expect(error).toBeInstanceOf(DOMException);
    expect([error.name, error.message]).toEqual([name, message]);
  });
});

function cardFolder() {
  const card = memoryCard();
  return { card, folder: new CardFolder(CardDirHandle.card({ path: card.root, name: "card" }, card.invoke)) };
}

describe("card handles", () => {
  it("asks for the kind before creating, so a folder where a file is wanted fails with nothing made", async () => {
    const { card, folder } = cardFolder();
    card.dirs.add("Music");
    await expect(folder.root.getFileHandle("Music", { create: true })).rejects.toMatchObject({ name: "TypeMismatchError" });
    expect(card.calls.map((call) => call.command)).toEqual(["fs_kind"]);
  });

  it("writes a new small file without an empty file at its name first", async () => {
    const { card, folder } = cardFolder();
    const seen: (string | null)[] = [];
    card.fail = (command) => {
      if (command === "fs_write_chunk") seen.push(card.text(".sonvella/sync.json"));
      return null;
    };
    await folder.writeText(".sonvella/sync.json", "{}\n");
    expect(seen).toEqual([null]);
    expect(card.text(".sonvella/sync.json")).toBe("{}\n");
    expect(card.calls.some((call) => call.command === "fs_touch")).toBe(false);
  });

  // Each case: what is at Music/a.flac, a command made to fail, then what the open gives (a write
  // completed: the new text at the name); an aborted write leaves no temporary file behind.
  it.each([
    ["nothing", null, { existed: false }],
    ["a file", null, { existed: true }],
    ["a folder", null, { error: "TypeMismatchError" }],
    ["nothing", "fs_kind", { error: "NotReadableError" }],
    ["a file", "fs_write_open", { error: "NotReadableError" }],
    ["a folder", "fs_write_open", { error: "TypeMismatchError" }],
  ] as const)("opens a write while it reads the kind: %s at the name, %s failing", async (there, failing, expected) => {
    const { card, folder } = cardFolder();
    card.dirs.add("Music");
    if (there === "a file") card.put("Music/a.flac", "old");
    if (there === "a folder") card.dirs.add("Music/a.flac");
    const music = (await folder.dir("Music"))!;
    card.fail = (command) => (command === failing ? "The card said no" : null);
    const opened = music.openForWriting("a.flac");
    if ("error" in expected) {
      await expect(opened).rejects.toMatchObject({ name: expected.error });
      expect(card.text("Music/a.flac")).toBe(there === "a file" ? "old" : null);
    } else {
      const { existed, writable } = await opened;
      expect(existed).toBe(expected.existed);
      await writable.write(new TextEncoder().encode("new"));
      await writable.close();
      expect(card.text("Music/a.flac")).toBe("new");
    }
    expect([...card.files.keys()].filter((path) => path.endsWith(".sonvella-swap"))).toEqual([]);
  });

  it("knows a folder it made holds only what it put there, and asks about every other name", async () => {
    const { card, folder } = cardFolder();
    card.put("Music/Old/._b.flac", "left by a Mac");
    const write = async (path: string) => {
      const { existed, writable } = await folder.openForWriting(path);
      await writable.write(new TextEncoder().encode("new"));
      await writable.close();
      return existed;
    };
    expect(await write("Music/New/Album/a.flac")).toBe(false);
    expect(await folder.removeFile("Music/New/Album/._a.flac")).toBe(false);
    const asked = card.calls.filter((call) => ["fs_kind", "fs_remove"].includes(call.command)).map((call) => call.args.rel);
    expect(asked).toEqual(["Music", "Music/New"]);
    // A name used once is asked about again; so is any name in a folder that was there before.
    expect(await write("Music/New/Album/a.flac")).toBe(true);
    expect(await folder.removeFile("Music/New/Album/a.flac")).toBe(true);
    expect(await write("Music/Old/b.flac")).toBe(false);
    expect(await folder.removeFile("Music/Old/._b.flac")).toBe(true);
    expect([...card.files.keys()].sort()).toEqual(["Music/Old/b.flac"]);
    // A made folder that was taken off and is made again starts out empty once more.
    expect(await folder.removeDirIfEmpty("Music/New/Album")).toBe("removed");
    card.put("Music/New/Album/._c.flac", "x");
    expect(await folder.removeFile("Music/New/Album/._c.flac")).toBe(true);
  });

  it("removes a folder holding only junk, keeps one with a file of the user's", async () => {
    const { card, folder } = cardFolder();
    card.put("Music/A/.DS_Store", "x");
    card.put("Music/A/._01.flac", "x");
    card.put("Music/B/mine.txt", "x");
    expect(await folder.removeDirIfEmpty("Music/A")).toBe("removed");
    expect(await folder.removeDirIfEmpty("Music/B")).toBe("kept");
    expect(await folder.removeDirIfEmpty("Music/C")).toBe("missing");
    expect([...card.dirs].sort()).toEqual(["", "Music", "Music/B"]);
  });
});

describe("streamFetch", () => {
  function streams(chunks: Uint8Array[], open: Record<string, unknown> = {}) {
    const calls: string[] = [];
    const invoke = vi.fn(async (command: string) => {
      calls.push(command);
      if (command === "stream_open") return { id: 5, status: 200, headers: [["content-length", "6"]], errorBody: null, ...open };
      if (command === "stream_read") return (chunks.shift() ?? new Uint8Array(0)).slice().buffer;
      return null;
    });
    return { calls, fetch: makeStreamFetch(invoke as never) };
  }

  it("reads the body in chunks and doesn't close a stream read to its end", async () => {
    const { calls, fetch } = streams([new Uint8Array([1, 2, 3]), new Uint8Array([4, 5, 6])]);
    const response = await fetch("/api/stream/t1?x=1");
    expect(response.headers.get("content-length")).toBe("6");
    expect(new Uint8Array(await response.arrayBuffer())).toEqual(new Uint8Array([1, 2, 3, 4, 5, 6]));
    expect(calls).toEqual(["stream_open", "stream_read", "stream_read", "stream_read"]);
  });

  it("closes a stream stopped in the middle once", async () => {
    const { calls, fetch } = streams([new Uint8Array([1]), new Uint8Array([2])]);
    const stop = new AbortController();
    const response = await fetch("/api/stream/t1", { signal: stop.signal });
    const reader = response.body!.getReader();
    await reader.read();
    stop.abort();
    await expect(reader.read()).rejects.toMatchObject({ name: "AbortError" });
    await reader.cancel().catch(() => {});
    expect(calls.filter((call) => call === "stream_close")).toHaveLength(1);
  });

  it("stops at once while the service has yet to answer, and lets the stream go once it is open", async () => {
    const calls: [string, unknown][] = [];
    let answer: (value: unknown) => void = () => {};
    const invoke = vi.fn((command: string, args: unknown) => {
      calls.push([command, args]);
      return command === "stream_open" ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null);
    });
    const stop = new AbortController();
    const fetching = makeStreamFetch(invoke as never)("/api/stream/t1", { signal: stop.signal });
    stop.abort();
    await expect(fetching).rejects.toMatchObject({ name: "AbortError" });
    answer({ id: 7, status: 200, headers: [], errorBody: null });
    await vi.waitFor(() => expect(calls).toContainEqual(["stream_close", { id: 7 }]));
  });

  it("answers an error of the service as a response that is not OK, its body readable as JSON", async () => {
    const { fetch } = streams([], { status: 404, errorBody: '{"error":"Gone"}', headers: [] });
    const response = await fetch("/api/stream/t1");
    expect([response.ok, response.status, await response.json()]).toEqual([false, 404, { error: "Gone" }]);
  });

  it("turns a failed open into a TypeError and refuses to start when already stopped", async () => {
    const failing = makeStreamFetch((async () => {
      throw "Signed out";
    }) as never);
    await expect(failing("/api/stream/t1")).rejects.toBeInstanceOf(TypeError);
    await expect(failing("/api/stream/t1", { signal: AbortSignal.abort() })).rejects.toMatchObject({ name: "AbortError" });
  });
});
