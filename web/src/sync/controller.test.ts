import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { memoryCard, type MemoryCard } from "../testing/memory_card";
import { plan, recorded, track } from "../testing/sync_plans";
import { CardDirHandle, type LoadedCard } from "./card_bridge";
import { writeManifest } from "./files";
import type { SyncPlan } from "./plan";
import type { SyncPlayer } from "./players";
import { storage } from "../services/storage";

const service = vi.hoisted(() => ({
  plan: null as unknown,
  planCalls: 0,
  planFailure: null as unknown,
  recorded: [] as unknown[],
  recordFailure: null as unknown,
  updates: [] as unknown[],
}));
const cards = vi.hoisted(() => ({
  loaded: null as unknown,
  picked: null as unknown,
  parent: null as unknown,
  enclosing: null as string | null,
  forgotten: [] as string[],
  forgotAll: 0,
  drives: async () => [] as unknown[],
}));

vi.mock("../api/methods", () => ({
  api: {
    playerPlan: async () => {
      service.planCalls += 1;
      if (service.planFailure) throw service.planFailure;
      return structuredClone(service.plan);
    },
    updatePlayer: async (id: string, change: unknown) => {
      service.updates.push({ id, change });
      return {};
    },
    recordRun: async (id: string, run: unknown) => {
      if (service.recordFailure) throw service.recordFailure;
      service.recorded.push({ id, run });
      return {};
    },
  },
}));
vi.mock("../services/toast", () => ({ toast: () => {} }));
vi.mock("./card_bridge", async (original) => ({
  ...(await original<object>()),
  loadCard: async () => cards.loaded,
  pickCardFolder: async () => cards.picked,
  listDrives: () => cards.drives(),
  useDrive: async () => cards.loaded,
  forgetCard: async (id: string) => void cards.forgotten.push(id),
  forgetAllCards: async () => void (cards.forgotAll += 1),
  enclosingCard: async () => cards.enclosing,
  useWholeCard: async () => cards.parent,
}));

const { SyncController, switchSyncOwner, syncController, toRunRecord } = await import("./controller");
const { ApiError } = await import("../api/client");
const { cardStatusLine, sidebarLine } = await import("./page_text");

const toRunResult = () => ({ at: "2026-12-01T10:00:00.000Z", copied: 2, replaced: 0, removed: 0, unchanged: 0, bytes: 10, skipped: [], failed: [], stopped: false, error: null, errorCode: null, needed: null });

const player = (extra: Partial<SyncPlayer> = {}): SyncPlayer => ({
  id: "p1",
  name: "Walkman",
  model: "flac",
  image: "model",
  photoVersion: null,
  options: { audio: "original", covers: true, playlists: true, playlistFormat: "relative", musicFolder: "Music" },
  autoSync: "ask",
  music: "everything",
  favorites: false,
  items: [],
  setIds: [],
  cardId: "card-1",
  lastRun: null,
  createdAt: "2026-12-01T10:00:00Z",
  ...extra,
});

const onCard = [track("t1"), track("t2")];

/** A card this player synced before, holding t1 and t2. */
function syncedCard(): MemoryCard {
  const card = memoryCard();
  const manifest = { ...recorded(onCard), cardId: "card-1", player: "Walkman" };
  card.put(".sonvella/sync.json", writeManifest(manifest));
  return card;
}

const loaded = (card: MemoryCard): LoadedCard => ({ handle: CardDirHandle.card({ path: card.root, name: "WALKMAN" }, card.invoke), name: "WALKMAN" });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function settleAll(rounds = 10) {
  for (let round = 0; round < rounds; round += 1) await settle();
}

describe("SyncController", () => {
  let controller: InstanceType<typeof SyncController>;
  beforeEach(() => {
    service.planCalls = 0;
    controller = new SyncController();
  });
  afterEach(() => {
    controller.reset();
    vi.unstubAllGlobals();
  });

  it("asks once when the player's card comes in with new songs, and again after it was out", async () => {
    const card = syncedCard();
    cards.loaded = loaded(card);
    service.plan = plan([...onCard, track("t3"), track("t4"), track("t5")], { account: "acc" }) satisfies SyncPlan;
    controller.setPlayers([player()]);
    await settleAll();
    expect(controller.getSnapshot().prompt).toEqual({ playerId: "p1", text: "Walkman connected. 3 new songs. Sync now?" });
    expect(controller.getSnapshot().cards.p1).toMatchObject({ state: "present", connected: true });

    controller.dismissPrompt();
    await controller.watch();
    await settleAll();
    expect(controller.getSnapshot().prompt).toBeNull();

    card.present = false;
    await controller.watch();
    await settleAll();
    expect(controller.getSnapshot().cards.p1.state).toBe("absent");
    card.present = true;
    await controller.watch();
    await settleAll();
    expect(controller.getSnapshot().prompt?.text).toBe("Walkman connected. 3 new songs. Sync now?");
  });

  it("calls a card another player synced that player's, counts nothing on it and never prompts for it", async () => {
    cards.loaded = loaded(syncedCard());
    service.plan = plan([...onCard, track("t3")], { account: "acc" }) satisfies SyncPlan;
    // Walkman's own card would prompt for Walkman: off, so that any prompt seen is Clip's.
    controller.setPlayers([player({ autoSync: "off" }), player({ id: "p2", name: "Clip", cardId: "card-2" })]);
    await settleAll();
    const snapshot = controller.getSnapshot();
    expect(snapshot.cards.p2).toMatchObject({ state: "present", connected: false, detected: false, otherPlayer: "Walkman" });
    expect(snapshot.cards.p1).toMatchObject({ connected: true, otherPlayer: null });
    expect(snapshot.prompt).toBeNull();
    expect(snapshot.pending.p2).toBeUndefined();
    expect(sidebarLine(snapshot, "p2")).toBeNull();
    expect(cardStatusLine(snapshot.cards.p2, true)).toBe("This is Walkman’s card");
  });

  it.each([
    ["off", null],
    ["ask", "Walkman connected. 1 new song. Sync now?"],
  ] as const)("with auto-sync %s a card with changes prompts: %s", async (autoSync, prompt) => {
    cards.loaded = loaded(syncedCard());
    service.plan = plan([...onCard, track("t3")]);
    controller.setPlayers([player({ autoSync })]);
    await settleAll();
    expect(controller.getSnapshot().prompt?.text ?? null).toBe(prompt);
  });

  it.each([
    ["a few new songs start an automatic sync", 3, null],
    ["500 new songs ask instead", 500, "Walkman connected. 500 new songs. Sync now?"],
  ])("with auto-sync auto, %s", async (_, count, prompt) => {
    cards.loaded = loaded(syncedCard());
    const fresh = Array.from({ length: count }, (_, i) => track(`n${i}`));
    service.plan = plan([...onCard, ...fresh]);
    const start = vi.spyOn(controller, "start").mockResolvedValue(undefined);
    controller.setPlayers([player({ autoSync: "auto" })]);
    await settleAll();
    expect(controller.getSnapshot().prompt?.text ?? null).toBe(prompt);
    if (prompt) expect(start).not.toHaveBeenCalled();
    else expect(start).toHaveBeenCalledWith(expect.objectContaining({ id: "p1" }), "auto", expect.objectContaining({ tracks: expect.any(Array) }));
  });

  it.each([
    ["the service signed the device out", new ApiError("Sign in again", 401), "signed_out", "You were signed out. Sign in and sync again to continue."],
    ["the player is gone", new ApiError("No such player", 404), "other", "This player or something on it is no longer in your library. Reload the page and try again."],
    ["anything else", new ApiError("The plans are resting", 500), "other", "The plans are resting"],
  ])("a run that fails before it starts, because %s, says so in its own words", async (_, failure, code, message) => {
    cards.loaded = loaded(syncedCard());
    service.plan = plan(onCard);
    controller.setPlayers([player()]);
    await settleAll();
    controller["set"]({ last: { ...toRunResult(), playerId: "p1", playerName: "Walkman", trigger: "manual" } });
    service.planFailure = failure;
    try {
      await controller.start(player(), "manual");
    } finally {
      service.planFailure = null;
    }
    expect(controller.getSnapshot()).toMatchObject({ status: "error", playerId: "p1", error: { code, message }, last: null, progress: null });
  });

  it("turns a waiting eject reminder to safe when the card is gone", async () => {
    const card = syncedCard();
    cards.loaded = loaded(card);
    service.plan = plan(onCard);
    controller.setPlayers([player()]);
    await settleAll();
    controller["setEntry"]("eject", "p1", { phase: "waiting", since: Date.now() });
    card.present = false;
    await controller.watch();
    expect(controller.getSnapshot().eject.p1?.phase).toBe("safe");
  });

  it.each([
    ["another tab holds the run lock", [{ name: "sonvella-sync-run" }], true],
    ["no tab holds it (the syncing tab was closed)", [], false],
  ])("another sync is running when %s", async (_, held, elsewhere) => {
    vi.stubGlobal("navigator", { locks: { query: async () => ({ held }) } });
    cards.loaded = null;
    const fresh = new SyncController();
    fresh["set"]({ elsewhere: !elsewhere });
    fresh.setPlayers([player()]);
    await settleAll();
    expect(fresh.getSnapshot().elsewhere).toBe(elsewhere);
    fresh.reset();
  });
});

/** A local storage of the page, held in memory. */
function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    key: (index: number) => [...items.keys()][index] ?? null,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, String(value)),
    removeItem: (key: string) => void items.delete(key),
    clear: () => items.clear(),
  };
}

describe("SyncController: choosing a card, recording runs, another account", () => {
  let controller: InstanceType<typeof SyncController>;
  // The page's lasting settings, read and changed as the browser's storage was.
  const local = { getItem: (key: string) => storage.get(key), setItem: (key: string, value: string) => void storage.set(key, value) };
  beforeEach(() => {
    storage.entries().forEach(([key]) => storage.remove(key));
    vi.stubGlobal("window", { sessionStorage: memoryStorage(), addEventListener: () => {} });
    vi.stubGlobal("document", { addEventListener: () => {}, visibilityState: "visible" });
    Object.assign(cards, { loaded: null, picked: null, parent: null, enclosing: null, forgotten: [], forgotAll: 0 });
    Object.assign(service, { recorded: [], recordFailure: null, updates: [] });
    controller = new SyncController();
  });
  afterEach(() => {
    controller.reset();
    vi.unstubAllGlobals();
  });

  it("refuses a folder inside a card it already syncs, naming that card, forgets the card it had and leaves the error as the newest news", async () => {
    service.plan = plan(onCard);
    cards.picked = loaded(syncedCard());
    expect(await controller.pickFolder(player())).toBe(true);
    controller["set"]({ last: { ...toRunResult(), playerId: "p1", playerName: "Walkman", trigger: "manual" }, status: "done", playerId: "p1" });

    cards.picked = loaded(memoryCard("/media/WALKMAN/Music/Ada"));
    cards.enclosing = "/media/WALKMAN";
    expect(await controller.pickFolder(player())).toBe(false);
    const { status, error, last, unseen, cards: known } = controller.getSnapshot();
    expect(status).toBe("error");
    expect(error?.code).toBe("wrong_folder");
    expect(error?.message).toContain("(/media/WALKMAN)");
    expect(last).toBeNull();
    expect(unseen).toBe("error");
    expect(cards.forgotten).toEqual(["p1"]);
    expect(controller.hasCard("p1")).toBe(false);
    expect(known.p1.state).toBe("unknown");
  });

  it("says nothing is chosen for a card found with a plan that chooses nothing, not that it is up to date", async () => {
    cards.loaded = loaded(memoryCard());
    service.plan = plan([]);
    controller.setPlayers([player({ music: "none" })]);
    await settleAll();
    expect(controller.getSnapshot().cards.p1).toMatchObject({ state: "present", detected: true, trackIds: [] });
    expect(sidebarLine(controller.getSnapshot(), "p1")?.text).toBe("Nothing chosen");
  });

  it("asks about a Music folder chosen inside a card; closing the question forgets it, choosing it again asks no more", async () => {
    const inner = memoryCard("/media/WALKMAN/Music");
    cards.picked = { ...loaded(inner), name: "Music", handle: CardDirHandle.card({ path: inner.root, name: "Music" }, inner.invoke) };
    expect(await controller.pickFolder(player())).toBe(false);
    expect(controller.getSnapshot().cardQuestion).toEqual({ kind: "folder", playerId: "p1", folder: "Music" });
    controller.dismissCardQuestion();
    await settleAll();
    expect(controller.getSnapshot().cardQuestion).toBeNull();
    expect(cards.forgotten).toEqual(["p1"]);

    service.plan = plan(onCard);
    controller.setPlayers([player()]);
    expect(await controller.pickFolder(player())).toBe(true);
    expect(controller.hasCard("p1")).toBe(true);
  });

  it("a drive list that comes after a drive was picked leaves the question closed", async () => {
    vi.useFakeTimers();
    try {
      const drive = { path: "/media/WALKMAN", name: "WALKMAN (sdz1)", total: 100, free: 50 };
      cards.drives = async () => [drive];
      expect(await controller.chooseCard(player(), false)).toBe(false);
      expect(controller.getSnapshot().cardQuestion).toMatchObject({ kind: "drive", drives: [drive] });

      // The poll asks again, and its answer (the disk's free space moved) is held until after the pick.
      let answer: (drives: unknown[]) => void = () => {};
      cards.drives = () => new Promise((resolve) => (answer = resolve));
      await vi.advanceTimersByTimeAsync(2000);
      cards.loaded = loaded(memoryCard("/media/WALKMAN"));
      service.plan = plan([]);
      void controller.useDrive(player(), drive.path);
      expect(controller.getSnapshot().cardQuestion).toBeNull();
      answer([{ ...drive, free: 49 }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(controller.getSnapshot().cardQuestion).toBeNull();
    } finally {
      cards.drives = async () => [];
      vi.useRealTimers();
    }
  });

  it("uses the whole card when asked, or the folder chosen with no Music folder inside it", async () => {
    const inner = memoryCard("/media/WALKMAN/Music");
    const innerCard = { handle: CardDirHandle.card({ path: inner.root, name: "Music" }, inner.invoke), name: "Music" };
    cards.picked = innerCard;
    service.plan = plan(onCard);
    controller.setPlayers([player()]);
    expect(await controller.pickFolder(player())).toBe(false);
    cards.parent = loaded(memoryCard("/media/WALKMAN"));
    expect(await controller.useWholeCard(player())).toBe(true);
    expect(controller.getSnapshot().cards.p1.name).toBe("WALKMAN");
    expect(service.updates).toEqual([]);

    controller["askedFolder"].clear();
    expect(await controller.pickFolder(player())).toBe(false);
    cards.loaded = innerCard;
    expect(await controller.useThisFolder(player())).toBe(true);
    expect(service.updates).toEqual([{ id: "p1", change: { options: { musicFolder: "" } } }]);
    expect(controller.getSnapshot()).toMatchObject({ cardQuestion: null, cards: { p1: { name: "Music" } } });
  });

  it.each([
    ["a folder of its own", "MUSIC_A", [{ id: "p1", change: { options: { musicFolder: "MUSIC_A" } } }]],
    ["Music", "Music", []],
    ["no valid folder name", "a/b", []],
  ])("takes the music folder a card's player marker names, when it is %s", async (_, folder, updates) => {
    const card = memoryCard("/media/WALKMAN");
    card.put(".sonvella/player.json", JSON.stringify({ format: "sonvella-player", music_folder: folder }));
    cards.picked = loaded(card);
    service.plan = plan(onCard);
    controller.setPlayers([player()]);
    expect(await controller.pickFolder(player())).toBe(true);
    expect(service.updates).toEqual(updates);
  });

  it("keeps a run the service could not take in the outbox, sends it with the next players, and drops one of a player that is gone", async () => {
    const run = toRunRecord({ at: "2026-12-01T10:00:00.000Z", copied: 2, replaced: 0, removed: 0, unchanged: 0, bytes: 10, skipped: [], failed: [], stopped: false, error: null, errorCode: null, needed: null }, "manual");
    service.recordFailure = new ApiError("Could not reach the server. Check your connection.", 0);
    await controller["record"]("p1", run);
    await controller["record"]("p2", run);
    expect(JSON.parse(local.getItem("sonvella.sync.outbox")!)).toEqual([
      { playerId: "p1", run, account: null },
      { playerId: "p2", run, account: null },
    ]);

    service.recordFailure = null;
    controller.setPlayers([player()]);
    await settleAll();
    expect(service.recorded).toEqual([{ id: "p1", run }]);
    expect(local.getItem("sonvella.sync.outbox")).toBeNull();

    service.recordFailure = new ApiError("No such player", 404);
    await controller["record"]("p1", run);
    expect(local.getItem("sonvella.sync.outbox")).toBeNull();
  });

  it("keeps a run record stopped by a sign-out for its own account: not sent signed out, nor for the next account", async () => {
    await switchSyncOwner("usr-ada");
    const run = toRunRecord({ at: "2026-12-01T10:00:00.000Z", copied: 1, replaced: 0, removed: 0, unchanged: 0, bytes: 10, skipped: [], failed: [], stopped: true, error: null, errorCode: null, needed: null }, "manual");
    const ada = syncController();
    ada.stopForSignOut();
    await ada["record"]("p1", run, "usr-ada");
    expect(service.recorded).toEqual([]);

    // Bo signs in: Bo's players come, Ada's record waits.
    await switchSyncOwner("usr-bo");
    syncController().setPlayers([player({ id: "p9" })]);
    await settleAll();
    expect(service.recorded).toEqual([]);
    expect(JSON.parse(local.getItem("sonvella.sync.outbox")!)).toEqual([{ playerId: "p1", run, account: "usr-ada" }]);

    // A record of Ada's run that ends while Bo is signed in waits too.
    await syncController()["record"]("p1", run, "usr-ada");
    expect(service.recorded).toEqual([]);

    await switchSyncOwner("usr-ada");
    syncController().setPlayers([player()]);
    await settleAll();
    expect(service.recorded).toEqual([{ id: "p1", run }, { id: "p1", run }]);
    expect(local.getItem("sonvella.sync.outbox")).toBeNull();
    syncController().reset();
  });

  it("forgets every card and the older keys when another account signs in, and keeps them for the same one", async () => {
    for (const key of ["sonvella.sync.last", "sonvella.sync.choice", "sonvella.sync.outbox", "sonvella.sync.choice.dismissed", "sonvella.sync.walkthrough"]) local.setItem(key, "x");
    await switchSyncOwner("usr-ada");
    expect(cards.forgotAll).toBe(0);
    await switchSyncOwner("usr-ada");
    expect(local.getItem("sonvella.sync.choice")).toBe("x");

    cards.loaded = loaded(syncedCard());
    service.plan = plan(onCard);
    syncController().setPlayers([player()]);
    await settleAll();
    expect(syncController().getSnapshot().cards.p1?.state).toBe("present");
    await switchSyncOwner("usr-bo");
    expect(cards.forgotAll).toBe(1);
    expect(["sonvella.sync.last", "sonvella.sync.choice", "sonvella.sync.choice.dismissed"].map((key) => local.getItem(key))).toEqual([null, null, null]);
    expect(local.getItem("sonvella.sync.outbox")).toBe("x");  // records wait for their own account
    expect(local.getItem("sonvella.sync.walkthrough")).toBe("x");
    expect(local.getItem("sonvella.sync.owner")).toBe("usr-bo");
    expect(syncController().getSnapshot().cards).toEqual({});
  });
});
