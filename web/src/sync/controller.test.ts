import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { memoryCard, type MemoryCard } from "../testing/memory_card";
import { plan, recorded, track } from "../testing/sync_plans";
import { CardDirHandle, type LoadedCard } from "./card_bridge";
import { writeManifest } from "./files";
import type { SyncPlan } from "./plan";
import type { SyncPlayer } from "./players";

const service = vi.hoisted(() => ({ plan: null as unknown, planCalls: 0 }));
const cards = vi.hoisted(() => ({ loaded: null as unknown }));

vi.mock("../api/methods", () => ({
  api: {
    playerPlan: async () => {
      service.planCalls += 1;
      return structuredClone(service.plan);
    },
    recordRun: async () => ({}),
  },
}));
vi.mock("../services/toast", () => ({ toast: () => {} }));
vi.mock("./card_bridge", async (original) => ({
  ...(await original<object>()),
  loadCard: async () => cards.loaded,
  forgetCard: async () => null,
  enclosingCard: async () => null,
}));

const { SyncController } = await import("./controller");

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
