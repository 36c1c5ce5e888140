import { beforeEach, describe, expect, it, vi } from "vitest";
import { wrapStorage } from "../services/storage";
import { createEqStore } from "./eq_store";
import { readPresetFile } from "./EqPanel";

function memory(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return wrapStorage(() => ({
    length: 0,
    key: () => null,
    clear: () => map.clear(),
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
    removeItem: (key: string) => void map.delete(key),
  }));
}

beforeEach(() => vi.useFakeTimers());

describe("eq store", () => {
  it("holds edited and added numbers within the limits", () => {
    const store = createEqStore(memory(), () => 0);
    store.select("preset:rock");
    store.updateBand(0, { gain: 1e9, q: 0, freq: NaN }, "field-0-gain");
    expect(store.profile().bands[0]).toMatchObject({ gain: 20, q: 0.1, freq: 1000 });
    store.add({ name: "Wild", preamp: 99, bands: [{ type: "peak", freq: 5e6, gain: -1e9, q: 1e9, on: true }] });
    expect(store.profile()).toMatchObject({ name: "Wild", preamp: 10, bands: [{ freq: 22000, gain: -20, q: 10 }] });
  });

  it("joins quick edits of one gesture into one undo step and keeps 200 steps", () => {
    let now = 0;
    const store = createEqStore(memory(), () => now);
    store.select("preset:flat");
    store.edit(() => ({ bands: [{ type: "peak", freq: 1000, gain: 1, q: 1, on: true }] }));
    for (let i = 0; i < 20; i++, now += 100) store.updateBand(0, { gain: i / 2 }, "drag-1");
    expect(store.get().undo.length).toBe(2);
    now += 1500;
    store.updateBand(0, { gain: 3 }, "field-0-gain");
    now += 1500;
    store.updateBand(0, { gain: 4 }, "field-0-gain");
    expect(store.get().undo.length).toBe(4);
    store.undo();
    expect(store.profile().bands[0].gain).toBe(3);
    for (let i = 0; i < 250; i++) store.updateBand(0, { gain: (i % 40) / 4 });
    expect(store.get().undo.length).toBe(200);
  });

  it("saves changes to a built-in preset as numbered copies", () => {
    const store = createEqStore(memory(), () => 0);
    for (const _ of [1, 2]) {
      store.select("preset:rock");
      store.updateBand(0, { gain: 1 });
      store.save();
    }
    expect(store.get().profiles.map((p) => p.name)).toEqual(["Rock (custom)", "Rock (custom 2)"]);
  });

  it("starts on Flat when the stored active id names a deleted profile", () => {
    const store = createEqStore(memory({ "sonvella.eq.active": "gone", "sonvella.eq.profiles": "{}", "sonvella.eq.preamp": "-99" }));
    expect(store.get()).toMatchObject({ activeId: "preset:flat", profiles: [], preamp: -30, on: false });
  });
});

describe("preset files", () => {
  it("refuses a file over 1 MiB without reading it", async () => {
    const big = new Blob([new Uint8Array(1024 * 1024 + 1)]);
    expect(await readPresetFile(big)).toEqual({ error: "That file is too big for a preset." });
    expect(await readPresetFile(new Blob(["Preamp: -3 dB"]))).toEqual({ text: "Preamp: -3 dB" });
  });
});
