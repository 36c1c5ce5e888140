import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/client";
import { BatchRunner, limitConcurrency, retryBusy, runInOrder, undoAll, type FixResult } from "./batch";
import { makeFixes } from "./fixes";

afterEach(() => vi.useRealTimers());

const busy = () => new ApiError("Slow down", 429);

describe("retryBusy", () => {
  it("waits out three 429s (1 s, 2 s, 5 s) and counts the fourth answer as done", async () => {
    vi.useFakeTimers({ now: 0 });
    const times: number[] = [];
    const call = vi.fn(async () => {
      times.push(Date.now());
      if (times.length <= 3) throw busy();
      return "ok";
    });
    const result = retryBusy(call);
    await vi.runAllTimersAsync();
    await expect(result).resolves.toBe("ok");
    expect(times).toEqual([0, 1000, 3000, 8000]);
  });

  it("tries eight times at most, then passes the 429 on; other failures at once", async () => {
    vi.useFakeTimers({ now: 0 });
    const always = vi.fn(async () => {
      throw busy();
    });
    const result = retryBusy(always);
    const settled = expect(result).rejects.toMatchObject({ status: 429 });
    await vi.runAllTimersAsync();
    await settled;
    expect(always).toHaveBeenCalledTimes(8);
    expect(Date.now()).toBe(98000);

    const broken = vi.fn(async () => {
      throw new ApiError("No", 500);
    });
    await expect(retryBusy(broken)).rejects.toMatchObject({ status: 500 });
    expect(broken).toHaveBeenCalledTimes(1);
  });
});

describe("limitConcurrency", () => {
  it("runs at most n at once and starts the waiting ones in arrival order", async () => {
    const limit = limitConcurrency(2);
    const started: number[] = [];
    const finish: (() => void)[] = [];
    const calls = [0, 1, 2, 3].map((n) =>
      limit(() => {
        started.push(n);
        return new Promise<number>((resolve) => finish.push(() => resolve(n)));
      }),
    );
    await Promise.resolve();
    expect(started).toEqual([0, 1]);
    finish[1]();
    await calls[1];
    await Promise.resolve();
    expect(started).toEqual([0, 1, 2]);
    finish[0]();
    finish[2]();
    await Promise.all([calls[0], calls[2]]);
    await Promise.resolve();
    finish[3]();
    expect(await Promise.all(calls)).toEqual([0, 1, 2, 3]);
  });
});

describe("runInOrder and undoAll", () => {
  it("stops before the next item once aborted; failures don't stop the run", async () => {
    const stop = new AbortController();
    const events: string[] = [];
    const result = await runInOrder(
      [1, 2, 3, 4, 5],
      async (n) => {
        if (n === 2) throw new Error("two failed");
        if (n === 3) stop.abort();
        return n * 10;
      },
      { signal: stop.signal, onStart: (i) => events.push(`start ${i}`), onEnd: (i, error) => events.push(`end ${i}${error ? ` ${error}` : ""}`) },
    );
    expect(result).toEqual({ done: [10, 30], failed: [{ item: 2, error: "two failed" }], stopped: [4, 5] });
    expect(events).toEqual(["start 0", "end 0", "start 1", "end 1 two failed", "start 2", "end 2"]);
  });

  it("undoes newest first, counting failures and keeping the first error", async () => {
    const order: string[] = [];
    const result = (name: string, fail?: string): FixResult => ({
      albumId: name,
      undo: async () => {
        order.push(name);
        if (fail) throw new Error(fail);
      },
    });
    const progress: number[] = [];
    const outcome = await undoAll([result("a"), result("b", "b broke"), result("c", "c broke")], (n) => progress.push(n));
    expect(order).toEqual(["c", "b", "a"]);
    expect(outcome).toEqual({ failed: 2, error: "c broke" });
    expect(progress).toEqual([1, 2, 3]);
  });
});

describe("BatchRunner", () => {
  function runner() {
    let announce: (edit: { tracks?: { id: string; albumId?: string }[] }) => void = () => {};
    const toasts: string[] = [];
    const batch = new BatchRunner({
      refresh: vi.fn(),
      toast: (text) => toasts.push(text),
      watchEdits: (hook) => {
        announce = hook;
        return () => {};
      },
    });
    return { batch, toasts, edit: (albumId: string) => announce({ tracks: [{ id: "t", albumId }] }) };
  }
  const fixed = (albumId: string, undone: string[]) => async (): Promise<FixResult> => ({
    albumId,
    name: `Album ${albumId}`,
    undo: async () => void undone.push(albumId),
  });

  it("one undo after 'Save the rest' puts back both passes", async () => {
    const { batch, toasts } = runner();
    const undone: string[] = [];
    await batch.apply("Years", ["a", "b"], (id) => fixed(id, undone)(), {}, "album");
    await batch.apply("Years", ["c"], (id) => fixed(id, undone)(), {}, "album", true);
    await batch.undo();
    expect(undone).toEqual(["c", "b", "a"]);
    expect(batch.snapshot().last).toBeNull();
    expect(toasts).toEqual(["Put back 3 albums."]);
  });

  it("an edit from elsewhere to one of its albums turns undo off, naming the album; its own edits don't", async () => {
    const { batch, edit } = runner();
    const undone: string[] = [];
    await batch.apply("Years", ["a", "b"], (id) => {
      edit(id); // the batch's own saves announce themselves too
      return fixed(id, undone)();
    });
    expect(batch.snapshot().last?.done).toHaveLength(2);
    edit("elsewhere");
    expect(batch.snapshot().last).not.toBeNull();
    edit("b");
    expect(batch.snapshot()).toMatchObject({ last: null, undoOff: "Undo is off: Album b was edited since" });
    await batch.undo();
    expect(undone).toEqual([]);
  });
});

describe("undoing an album edit in the Kestle", () => {
  it("an album that joined another one stays as it is and says so; one that kept its id gets its old values", async () => {
    const sent: string[] = [];
    const client = {
      editAlbum: vi.fn(async (id: string, body: Record<string, unknown>) => {
        sent.push(`${id} ${JSON.stringify(body)}`);
        return { album: { id: body.name === "Joined" ? "k9" : id } };
      }),
    };
    const fixes = makeFixes(client as never);
    const joined = await fixes.editAlbum({ id: "k1", name: "Alone", location: "kestle" }, { name: "Joined" });
    expect(joined.albumId).toBe("k9");
    await expect(joined.undo()).rejects.toThrow("It joined another album, so it stays as it is");
    const kept = await fixes.editAlbum({ id: "k2", year: 2001, location: "kestle" }, { year: 1999 });
    await kept.undo();
    expect(sent).toEqual(['k1 {"name":"Joined"}', 'k2 {"year":1999}', 'k2 {"year":2001}']);
  });

  it.each([
    ["a year", (fixes: ReturnType<typeof makeFixes>) => fixes.setYear({ id: "k3", year: 2001, location: "kestle" }, 1999), '{"year":2001}'],
    ["a genre", (fixes: ReturnType<typeof makeFixes>) => fixes.setGenre({ id: "k3", genre: null, location: "kestle" }, "Jazz"), '{"genre":null}'],
  ])("%s that gave the album a new id is put back under that id", async (_what, fix, old) => {
    const sent: string[] = [];
    const client = {
      editAlbum: vi.fn(async (id: string, body: Record<string, unknown>) => {
        sent.push(`${id} ${JSON.stringify(body)}`);
        return { album: { id: id === "k3" ? "k4" : "k3" } };
      }),
    };
    const result = await fix(makeFixes(client as never));
    expect(result.albumId).toBe("k4");
    await result.undo();
    expect(sent.at(-1)).toBe(`k4 ${old}`);
  });

  it("a local release is undone under the id its match answered", async () => {
    const client = {
      applyMatch: vi.fn(async () => ({ album: { album: { id: "loca2" }, tracks: [] }, match: {} })),
      undoMatch: vi.fn(async () => ({ album: { album: { id: "loca1" }, tracks: [] }, match: {} })),
    };
    const result = await makeFixes(client as never).applyRelease({ id: "loca1", location: "computer" }, "mb-1");
    expect(result.albumId).toBe("loca2");
    await result.undo();
    expect(client.undoMatch).toHaveBeenCalledWith("loca2");
  });
});

describe("renaming an artist", () => {
  function fakeApi(failOnTrack: string | null) {
    const calls: string[] = [];
    const client = {
      album: vi.fn(async () => ({
        tracks: [
          { id: "t1", artist: "Beatles" },
          { id: "t2", artist: "Other" },
          { id: "t3", artist: "Beatles" },
        ],
      })),
      editAlbum: vi.fn(async (id: string, body: Record<string, unknown>) => {
        calls.push(`album ${id} ${JSON.stringify(body)}`);
        return { album: { id } };
      }),
      editTrack: vi.fn(async (id: string, body: Record<string, unknown>) => {
        calls.push(`track ${id} ${JSON.stringify(body)}`);
        if (id === failOnTrack && body.artist === "The Beatles") throw new ApiError("Disk gone", 500);
        return { id, albumId: "k1" };
      }),
      undoMatch: vi.fn(),
      applyMatch: vi.fn(),
      artFromOption: vi.fn(),
      removeArt: vi.fn(),
    };
    return { client, calls };
  }

  it("a failure part-way puts back the finished steps, newest first, before the item fails", async () => {
    const { client, calls } = fakeApi("t3");
    const fixes = makeFixes(client as never);
    await expect(fixes.renameArtist({ id: "k1", location: "kestle" }, "Beatles", "The Beatles")).rejects.toThrow("Disk gone");
    expect(calls).toEqual([
      'album k1 {"albumArtist":"The Beatles"}',
      'track t1 {"artist":"The Beatles"}',
      'track t3 {"artist":"The Beatles"}',
      'track t1 {"artist":"Beatles"}',
      'album k1 {"albumArtist":"Beatles"}',
    ]);
  });

  it("says so when putting back fails too", async () => {
    const { client } = fakeApi("t3");
    client.editAlbum.mockImplementation(async (id: string, body: Record<string, unknown>) => {
      if (body.albumArtist === "Beatles") throw new ApiError("Gone away", 500);
      return { album: { id } };
    });
    await expect(makeFixes(client as never).renameArtist({ id: "k1", location: "kestle" }, "Beatles", "The Beatles")).rejects.toThrow(
      "Disk gone What had changed couldn't be put back: Gone away",
    );
  });

  it("a local album is put back with one undo per changed file", async () => {
    const { client, calls } = fakeApi(null);
    client.undoMatch.mockImplementation(async (id: string) => {
      calls.push(`undo ${id}`);
      return { album: { album: { id } } };
    });
    const result = await makeFixes(client as never).renameArtist({ id: "k1", location: "computer" }, "Beatles", "The Beatles");
    await result.undo();
    expect(calls.filter((call) => call.startsWith("undo"))).toEqual(["undo k1", "undo k1", "undo k1"]);
  });
});
