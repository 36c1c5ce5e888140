import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wrapStorage } from "../services/storage";

const service = vi.hoisted(() => ({
  players: [] as unknown[],
  calls: [] as [string, ...unknown[]][],
  fail: false,
  failUpdate: false,
  runs: [] as unknown[],
}));

vi.mock("../api/methods", () => ({
  api: {
    players: async () => {
      service.calls.push(["players"]);
      if (service.fail) throw new Error("Could not reach the server. Check your connection.");
      return { players: service.players };
    },
    syncSets: async () => ({ sets: [] }),
    createPlayer: async (body: { name: string; model: string }) => {
      service.calls.push(["createPlayer", body]);
      const player = { id: `ply${service.players.length + 1}`, ...body };
      service.players.push(player);
      return player;
    },
    addToPlayer: async (id: string, items: unknown[]) => void service.calls.push(["addToPlayer", id, items]),
    updatePlayer: async (id: string, body: unknown) => {
      service.calls.push(["updatePlayer", id, body]);
      if (service.failUpdate) throw new Error("Could not reach the server. Check your connection.");
    },
    playerRuns: async () => ({ runs: service.runs }),
    recordRun: async (id: string, run: { trigger: string; copied: number }) => {
      service.calls.push(["recordRun", id, run.trigger, run.copied]);
      service.runs.push(run);
    },
  },
}));

const { carryOverOldSetup, oldPlayer } = await import("./carry_over");

function memoryArea() {
  const items = new Map<string, string>();
  const area = {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  } as unknown as Storage;
  return wrapStorage(() => area);
}

const library = async () => ({ album: new Set(["alb-kept"]), artist: new Set<string>(), playlist: new Set(["pl1"]) });

describe("oldPlayer", () => {
  it.each([
    [{ preset: "generic", all: true, options: { audio: "mp3-320" } }, { name: "My player", model: "generic", music: "everything", audio: "mp3-320" }],
    [{ preset: "h2", favorites: true, options: { audio: "loud", covers: false } }, { name: "HiFi Walker H2", model: "hifiwalker-h2", music: "favorites", audio: "device-safe" }],
    [{ preset: "custom", albumIds: ["a", 3], favorites: true }, { name: "HiFi Walker H2", model: "hifiwalker-h2", music: "choose", audio: "device-safe" }],
  ])("reads %j", (choice, expected) => {
    const old = oldPlayer(choice, null)!;
    expect({ name: old.name, model: old.model, music: old.music, audio: old.options.audio }).toEqual(expected);
    expect(old.options.playlistFormat).toBe("relative");
    expect(old.autoSync).toBe("ask");
  });

  it("has no player without a choice or a last result", () => {
    expect(oldPlayer(null, null)).toBeNull();
    expect(oldPlayer(null, { at: "2026-01-01T00:00:00Z", copied: 3 })?.music).toBe("none");
  });
});

describe("carryOverOldSetup", () => {
  beforeEach(() => {
    service.players = [];
    service.calls = [];
    service.fail = false;
    service.failUpdate = false;
    service.runs = [];
  });
  afterEach(() => vi.unstubAllGlobals());

  it("makes one player of the older setup when two pages start at once, with what is left of its music and its last run", async () => {
    // A lock of one holder at a time, as Web Locks are.
    let held = Promise.resolve();
    vi.stubGlobal("navigator", {
      locks: {
        request: (_name: string, work: () => Promise<unknown>) => {
          const run = held.then(work);
          held = run.then(
            () => undefined,
            () => undefined,
          );
          return run;
        },
      },
    });
    const store = memoryArea();
    store.setJson("sonvella.sync.choice", { preset: "custom", albumIds: ["alb-kept", "alb-gone"], playlistIds: ["pl1"], favorites: true });
    store.setJson("sonvella.sync.last", { at: "2026-11-30T09:00:00.000Z", copied: 4 });
    const answers = await Promise.all([carryOverOldSetup("usr-ada", store, library), carryOverOldSetup("usr-ada", store, library)]);
    expect(answers.sort()).toEqual([false, true]);
    expect(service.calls.filter(([name]) => name !== "players")).toEqual([
      ["createPlayer", { name: "HiFi Walker H2", model: "hifiwalker-h2" }],
      [
        "addToPlayer",
        "ply1",
        [
          { kind: "album", id: "alb-kept" },
          { kind: "playlist", id: "pl1" },
        ],
      ],
      [
        "updatePlayer",
        "ply1",
        { options: { audio: "device-safe", covers: true, playlists: true, playlistFormat: "relative" }, autoSync: "ask", music: "choose", favorites: true },
      ],
      ["recordRun", "ply1", "manual", 4],
    ]);
    expect([store.get("sonvella.sync.migrated"), store.get("sonvella.sync.choice"), store.get("sonvella.sync.last")]).toEqual(["usr-ada", null, null]);
    expect(await carryOverOldSetup("usr-ada", store, library)).toBe(false);
  });

  it("only marks the account when it has players already, and tries again next visit after a failure", async () => {
    const store = memoryArea();
    store.setJson("sonvella.sync.choice", { preset: "generic", all: true });
    service.fail = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await carryOverOldSetup("usr-ada", store, library)).toBe(false);
    expect(warn).toHaveBeenCalledWith("Sync: carrying over the earlier setup failed; trying again next visit");
    expect(store.get("sonvella.sync.migrated")).toBeNull();
    warn.mockRestore();

    service.fail = false;
    service.players = [{ id: "ply9" }];
    expect(await carryOverOldSetup("usr-ada", store, library)).toBe(false);
    expect(store.get("sonvella.sync.migrated")).toBe("usr-ada");
    expect(service.calls.some(([name]) => name === "createPlayer")).toBe(false);
    expect(store.get("sonvella.sync.choice")).not.toBeNull();
  });
  it("finishes the player a cut-off carry-over made on the next visit, recording its run once", async () => {
    const store = memoryArea();
    store.setJson("sonvella.sync.choice", { preset: "generic", albumIds: ["alb-kept"] });
    store.setJson("sonvella.sync.last", { at: "2026-11-30T09:00:00.000Z", copied: 3 });
    service.failUpdate = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await carryOverOldSetup("usr-ada", store, library)).toBe(false);
    warn.mockRestore();
    expect(service.players).toHaveLength(1);

    // The page went away after the player was made: the next visit goes on with it rather than
    // taking it for a player of the user's and dropping the rest of the older setup.
    service.failUpdate = false;
    service.calls = [];
    expect(await carryOverOldSetup("usr-ada", store, library)).toBe(true);
    expect(service.calls.filter(([name]) => name !== "players").map(([name, id]) => [name, id])).toEqual([
      ["addToPlayer", "ply1"],
      ["updatePlayer", "ply1"],
      ["recordRun", "ply1"],
    ]);
    expect(service.players).toHaveLength(1);
    expect([store.get("sonvella.sync.migrated"), store.get("sonvella.sync.migrating"), store.get("sonvella.sync.last")]).toEqual(["usr-ada", null, null]);

    // Cut off once its run was recorded: the run is not recorded a second time.
    store.remove("sonvella.sync.migrated");
    store.setJson("sonvella.sync.migrating", { account: "usr-ada", player: "ply1" });
    store.setJson("sonvella.sync.last", { at: "2026-11-30T09:00:00.000Z", copied: 3 });
    service.calls = [];
    expect(await carryOverOldSetup("usr-ada", store, library)).toBe(true);
    expect(service.calls.some(([name]) => name === "recordRun")).toBe(false);
    expect(service.runs).toHaveLength(1);
  });
});
