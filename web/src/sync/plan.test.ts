import { describe, expect, it } from "vitest";
import { emptyManifest } from "./files";
import { plan, recorded, track } from "../testing/sync_plans";
import {
  cardReserve,
  checkGuards,
  connectPrompt,
  diffPlan,
  fitPlan,
  netBytes,
  pendingCounts,
} from "./plan";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

describe("diffPlan", () => {
  it("keeps what is right, copies what is new or changed, and removes what moved away", () => {
    const same = track("same");
    const changed = track("changed");
    const moved = track("moved");
    const gone = track("gone");
    const manifest = recorded([same, changed, moved, gone]);
    manifest.found.f = { path: "Mine/own.flac", size: 5 };
    manifest.pending = ["Music/Artist/al1/half.flac"];
    const diff = diffPlan(
      manifest,
      plan([same, { ...changed, sha256: "new" }, { ...moved, path: "Music/Other/al1/moved.flac" }, track("fresh"), track("f")]),
    );
    expect(diff.keep.map((item) => [item.key, item.recordedSize])).toEqual([["same", 100]]);
    expect(diff.copies.map((item) => [item.key, item.reason])).toEqual([
      ["changed", "changed"],
      ["moved", "changed"],
      ["fresh", "new"],
    ]);
    expect(diff.found.map((item) => item.key)).toEqual(["f"]);
    expect(diff.drop).toEqual([
      { kind: "tracks", key: "moved" },
      { kind: "tracks", key: "gone" },
    ]);
    expect(diff.removes).toEqual([moved.path, gone.path, "Music/Artist/al1/half.flac"]);
    expect(diff.owned.has("music/artist/al1/half.flac")).toBe(true);
  });

  it("leaves a path that another item still wants, and compares paths folded", () => {
    const old = track("old");
    const manifest = recorded([old]);
    const diff = diffPlan(manifest, plan([track("new", "al1", 100, { path: old.path.toUpperCase().replace("MUSIC", "Music") })]));
    expect(diff.removes).toEqual([]);
    expect(diff.drop).toEqual([{ kind: "tracks", key: "old" }]);
  });

  it("leaves out a second item whose path folds like an earlier one's, and unusable names", () => {
    const diff = diffPlan(
      emptyManifest("acc"),
      plan([track("a", "al1", 1, { path: "Music/X/Song.flac" }), track("b", "al1", 1, { path: "Music/x/SONG.flac" }), track("c", "al1", 1, { path: "Music/X/Who: Me?.flac" })]),
    );
    expect(diff.copies.map((item) => item.key)).toEqual(["a"]);
    expect(diff.invalid.map((item) => item.key)).toEqual(["b", "c"]);
  });

  it("counts the bytes a sync adds: new copies less what it replaces and removes", () => {
    const a = track("a", "al1", 300);
    const b = track("b", "al1", 200);
    expect(netBytes(recorded([a, b]), plan([{ ...a, sha256: "x", size: 350 }, track("c", "al1", 50)]))).toBe(350 - 300 + 50 - 200);
  });
});

describe("card room", () => {
  it.each([
    [4 * GiB, 64 * MiB],
    [16 * GiB, Math.round(16 * GiB * 0.01)],
    [64 * GiB, 512 * MiB],
    [256 * GiB, 512 * MiB],
  ])("a card of %d bytes keeps %d free", (total, reserve) => {
    expect(cardReserve(total)).toBe(reserve);
  });

  it("fills the card with whole albums: a big one skipped, a later small one taken, albums already there first", () => {
    const big = [track("b1", "big", 600 * MiB), track("b2", "big", 600 * MiB)];
    const small = [track("s1", "small", 100 * MiB)];
    const there = [track("t1", "there", 200 * MiB)];
    const mid = [track("m1", "mid", 250 * MiB)];
    const full = plan([...big, ...mid, ...small, ...there], {
      fill: [["b1", "b2"], ["m1"], ["s1"], ["t1"]],
      covers: ["big", "mid", "small", "there"].map((id) => ({ albumId: id, path: `Music/Artist/${id}/cover.jpg`, url: `/api/art/${id}`, version: "1" })),
    });
    const manifest = recorded(there);
    // Budget: free + recorded (200 MiB) − reserve (64 MiB) − covers (4 × 64 KiB).
    const room = { total: 4 * GiB, free: 64 * MiB + 4 * 65536 + 400 * MiB };
    const fitted = fitPlan(full, manifest, room);
    expect(fitted.plan.tracks.map((t) => t.trackId)).toEqual(["m1", "s1", "t1"]);
    expect(fitted.plan.covers.map((c) => c.albumId)).toEqual(["mid", "small", "there"]);
    expect(fitted.plan.totals).toMatchObject({ tracks: 3, albums: 3, bytes: 550 * MiB, covers: 3 });
    expect(fitted.leftOut).toEqual({ tracks: 2, bytes: 1200 * MiB });
  });

  it("leaves a plan without fill groups as it is", () => {
    const p = plan([track("a")]);
    expect(fitPlan(p, null, { total: GiB, free: 0 })).toEqual({ plan: p, leftOut: { tracks: 0, bytes: 0 } });
  });
});

describe("guards", () => {
  const tracks = (n: number, prefix: string) => Array.from({ length: n }, (_, i) => track(`${prefix}${i}`));
  it.each([
    [30, 21, "big_removal", 21],
    [50, 21, null, null],
    [20, 20, null, null],
  ])("%d recorded, %d no longer wanted: %s", (total, unwanted, code, count) => {
    const all = tracks(total, "t");
    const diff = diffPlan(recorded(all), plan([...all.slice(unwanted), track("new")]));
    const refusal = checkGuards(recorded(all), diff, false);
    expect(refusal?.code ?? null).toBe(code);
    expect(refusal?.detail.count ?? null).toBe(count);
    expect(checkGuards(recorded(all), diff, true)).toBeNull();
  });

  it("refuses a plan with no tracks for a card that holds tracks, whatever removals allow", () => {
    const manifest = recorded(tracks(3, "t"));
    expect(checkGuards(manifest, diffPlan(manifest, plan([])), true)?.code).toBe("nothing_chosen");
    expect(pendingCounts(manifest, plan([])).nothingChosen).toBe(true);
  });
});

describe("counts and the connect prompt", () => {
  it("counts new, updated and removed songs and what is already there", () => {
    const [a, b, c, d] = ["a", "b", "c", "d"].map((id) => track(id));
    const manifest = recorded([a, b, c, d]);
    const counts = pendingCounts(manifest, plan([a, { ...b, sha256: "x" }, track("e", "al1", 70), track("f", "al1", 30)]));
    expect(counts).toEqual({ add: 2, update: 1, remove: 2, other: 0, addBytes: 200, there: 1, nothingChosen: false });
  });

  it.each([
    [{ add: 1, update: 0, remove: 2 }, "Walkman connected. 1 new song, 2 to take off. Sync now?"],
    [{ add: 2, update: 0, remove: 0 }, "Walkman connected. 2 new songs. Sync now?"],
    [{ add: 0, update: 3, remove: 0 }, "Walkman connected. 3 updated. Sync now?"],
    [{ add: 0, update: 0, remove: 0 }, "Walkman connected. Covers or playlists changed. Sync now?"],
  ])("%j reads %s", (counts, text) => {
    expect(connectPrompt("Walkman", { ...counts, other: 1, addBytes: 0, there: 0, nothingChosen: false })).toBe(text);
  });
});
