import { describe, expect, it } from "vitest";
import { describeRule, limitValue, scratchRules, validateRules } from "./smart_rules";
import { PlaylistTrackWrites } from "./track_writes";
import { mixTitle } from "./PlaylistCover";

const rule = (field: string, op: string, value: unknown) => ({ match: "all", conditions: [{ field, op, value }] });

describe("validateRules", () => {
  it.each([
    ["not an object", null, "Rules are missing"],
    ["a bad match", { match: "some" }, "Match all or any"],
    ["conditions not a list", { conditions: {} }, "Rules must be a list"],
    ["21 conditions", { conditions: Array.from({ length: 21 }, () => ({ field: "favorite", op: "is", value: true })) }, "At most 20 rules"],
    ["a condition that isn't an object", { conditions: [null] }, "A rule is empty"],
    ["an unknown field", rule("mood", "is", "x"), "Unknown field"],
    ["a wrong operator", rule("year", "contains", 1), "“contains” doesn't work with Year"],
    ["blank text (checked before the sort)", { ...rule("artist", "contains", "  "), sort: { field: "nope" } }, "Artist needs some text"],
    ["text over 200", rule("album", "is", "x".repeat(201)), "Album is too long"],
    ["a number as text", rule("plays", "gt", "3"), "Plays needs a number"],
    ["days not whole", rule("lastPlayed", "inLast", 1.5), "Last played needs a number of days"],
    ["days over 36500", rule("dateAdded", "notInLast", 36501), "Date added needs a number of days"],
    ["an impossible day", rule("dateAdded", "after", "2026-02-30"), "Date added needs a day"],
    ["an unknown format", rule("format", "is", "wma"), "Unknown format"],
    ["no playlist", rule("playlist", "in", ""), "Pick a playlist"],
    ["an unknown sort", { conditions: [], sort: { field: "mood" } }, "Unknown sort"],
    ["a limit by hours", { limit: { by: "hours", value: 3 } }, "Limit by songs or minutes"],
    ["a limit of 5001", { limit: { by: "songs", value: 5001 } }, "Limit to 1 to 5000"],
    ["a limit of 12.6", { limit: { by: "songs", value: 12.6 } }, "Limit to 1 to 5000"],
  ])("%s: %j", (_, rules, message) => expect(() => validateRules(rules)).toThrow(message));

  it("normalises: trims text, bools become true, fills sort and match, desc strictly boolean", () => {
    expect(validateRules({ conditions: [{ field: "artist", op: "is", value: " Nina " }, { field: "favorite", op: "isNot", value: false }], sort: { field: "plays", desc: 1 } })).toEqual({
      match: "all",
      conditions: [{ field: "artist", op: "is", value: "Nina" }, { field: "favorite", op: "isNot", value: true }],
      sort: { field: "plays", desc: false },
      limit: null,
    });
    expect(validateRules({})).toMatchObject({ sort: { field: "random", desc: false }, conditions: [] });
    expect(() => validateRules(scratchRules())).toThrow("Artist needs some text");
    expect(limitValue(12.6)).toBe(13);
  });
});

describe("describeRule", () => {
  it.each([
    [{ field: "favorite", op: "isNot", value: true }, "Not favorite song"],
    [{ field: "hiRes", op: "is", value: true }, "Hi-res"],
    [{ field: "format", op: "isNot", value: "ogg" }, "Format is not Ogg Vorbis"],
    [{ field: "playlist", op: "notIn", value: "p1" }, "Not in a playlist"],
    [{ field: "lastPlayed", op: "inLast", value: 1 }, "Last played in the last 1 day"],
    [{ field: "dateAdded", op: "before", value: "2026-01-02" }, "Date added is before 2026-01-02"],
    [{ field: "artist", op: "notContains", value: "Live" }, "Artist does not contain “Live”"],
    [{ field: "sampleRate", op: "gt", value: 48 }, "Sample rate is more than 48 kHz"],
  ])("%j reads %j", (condition, text) => expect(describeRule(condition)).toBe(text));
  it("names a known playlist", () => expect(describeRule({ field: "playlist", op: "in", value: "p1" }, "Road")).toBe("In Road"));
});

describe("one queue of track writes per playlist", () => {
  function writes() {
    const sent: { id: string; ids: string[]; finish: (answer?: unknown) => void; fail: (error: Error) => void }[] = [];
    const stored: unknown[] = [];
    const refetched: string[] = [];
    const call = (id: string, ids: string[]) =>
      new Promise((resolve, reject) => sent.push({ id, ids, finish: (answer = ids) => resolve(answer), fail: reject }));
    const queue = new PlaylistTrackWrites({
      setTracks: call,
      addTracks: (id, ids) => call(id, ["+", ...ids]),
      store: (_, answer) => stored.push(answer),
      refetch: (id) => refetched.push(id),
    });
    return { queue, sent, stored, refetched };
  }
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("sends one list at a time, keeps only the newest waiting list, and stores only the last answer", async () => {
    const { queue, sent, stored } = writes();
    const first = queue.set("p", ["b", "a", "c"]);
    const second = queue.set("p", ["b", "c"]);
    const third = queue.set("p", ["c"]);
    const other = queue.set("q", ["x"]);
    await tick();
    expect(sent.map((request) => `${request.id}:${request.ids}`)).toEqual(["p:b,a,c", "q:x"]);
    sent[0].finish();
    await tick();
    expect(sent.map((request) => `${request.id}:${request.ids}`)).toEqual(["p:b,a,c", "q:x", "p:c"]);
    expect(stored).toEqual([]);
    sent[2].finish();
    sent[1].finish();
    await Promise.all([first, second, third, other]);
    expect(stored).toEqual([["c"], ["x"]]);
  });

  it("adds wait their turn; a failure refetches once nothing is waiting", async () => {
    const { queue, sent, refetched } = writes();
    const set = queue.set("p", ["a", "b"]);
    const add = queue.add("p", ["z"]);
    await tick();
    sent[0].fail(new Error("Offline"));
    await expect(set).rejects.toThrow("Offline");
    await tick();
    expect(sent[1].ids).toEqual(["+", "z"]);
    expect(refetched).toEqual([]);
    sent[1].finish();
    await add;
    await tick();
    expect(refetched).toEqual(["p"]);
  });
});

describe("mixTitle", () => {
  it.each([
    [{ name: "Daily Mix 3", mix: "daily" }, { name: "Daily Mix", number: "3" }],
    [{ name: "Your Daily Mix 12 ", mix: "daily" }, { name: "Daily Mix", number: "12" }],
    [{ name: "Daily Mix", mix: "daily" }, { name: "Daily Mix", number: null }],
    [{ name: "Weekly 2", mix: "weekly" }, { name: "Rediscover", number: null }],
  ])("%o shows %o", (playlist, title) => expect(mixTitle(playlist)).toEqual(title));
});
