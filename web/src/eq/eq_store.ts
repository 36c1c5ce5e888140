// The equaliser's state for the page: on/off, comparing, the preamp, the user's profiles, the
// active preset with its unsaved draft and undo/redo, the clip light. Kept in local storage; every
// number read, imported, added or edited is held within `EQ_LIMITS`.
import { storage, type KeyValueStore } from "../services/storage";
import { clampBand, clampPreamp, EQ_PRESETS, readProfiles, type EqBand, type EqProfile } from "./eq";

export interface Snapshot {
  preamp: number | null;
  bands: EqBand[];
}

export interface EqState {
  allowed: boolean;
  on: boolean;
  bypass: boolean;
  preamp: number | null;
  profiles: EqProfile[];
  activeId: string;
  draft: EqProfile | null;
  undo: Snapshot[];
  redo: Snapshot[];
  clipped: boolean;
  outputRate: number | null;
  unavailable: boolean;
}

const KEY_ON = "sonvella.eq.on";
const KEY_ACTIVE = "sonvella.eq.active";
const KEY_PREAMP = "sonvella.eq.preamp";
const KEY_PROFILES = "sonvella.eq.profiles";
const FLAT = "preset:flat";
const UNDO_KEPT = 200;
const JOIN_MS = 1000;
const STORE_PROFILES_MS = 300;
const CLIP_SHOWN_MS = 2500;

type Change = (profile: EqProfile) => Partial<Pick<EqProfile, "preamp" | "bands" | "name">>;

const sanitize = (profile: EqProfile): EqProfile => ({
  ...profile,
  preamp: clampPreamp(profile.preamp),
  bands: profile.bands.slice(0, 20).map(clampBand),
});

export function createEqStore(local: KeyValueStore = storage, now: () => number = Date.now) {
  const profiles = readProfiles(local.getJson(KEY_PROFILES));
  const storedActive = local.get(KEY_ACTIVE);
  const known = (id: string | null) =>
    id !== null && (EQ_PRESETS.some((p) => p.id === id) || profiles.some((p) => p.id === id));
  const preampText = local.get(KEY_PREAMP);
  const preampNumber = preampText === null || preampText === "auto" ? NaN : Number(preampText);
  let state: EqState = {
    allowed: false,
    on: local.get(KEY_ON) === "on",
    bypass: false,
    preamp: clampPreamp(preampNumber),
    profiles,
    activeId: known(storedActive) ? storedActive! : FLAT,
    draft: null,
    undo: [],
    redo: [],
    clipped: false,
    outputRate: null,
    unavailable: false,
  };
  const listeners = new Set<() => void>();
  let lastGesture: { gesture: string; at: number } | null = null;
  let profilesTimer: ReturnType<typeof setTimeout> | null = null;
  let clipTimer: ReturnType<typeof setTimeout> | null = null;

  const set = (change: Partial<EqState>) => {
    state = { ...state, ...change };
    for (const listener of [...listeners]) listener();
  };
  const storeProfiles = () => {
    if (profilesTimer) clearTimeout(profilesTimer);
    profilesTimer = setTimeout(() => {
      profilesTimer = null;
      local.setJson(KEY_PROFILES, state.profiles);
    }, STORE_PROFILES_MS);
  };
  const saved = (): EqProfile =>
    state.profiles.find((p) => p.id === state.activeId) ?? EQ_PRESETS.find((p) => p.id === state.activeId) ?? EQ_PRESETS[0];
  const profile = (): EqProfile => state.draft ?? saved();
  const snapshot = (p: EqProfile): Snapshot => ({ preamp: p.preamp, bands: p.bands });
  const newId = () => now().toString(36) + Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  const endDraft = { draft: null, undo: [], redo: [] };

  const store = {
    get: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    active: () => state.allowed && state.on && !state.unavailable,
    profile,
    saved,
    setAllowed(allowed: boolean) {
      if (allowed !== state.allowed) set({ allowed });
    },
    setOn(on: boolean) {
      local.set(KEY_ON, on ? "on" : "off");
      set({ on, bypass: false });
    },
    setBypass(bypass: boolean) {
      set({ bypass });
    },
    setPreamp(preamp: number | null) {
      const value = clampPreamp(preamp);
      local.set(KEY_PREAMP, value === null ? "auto" : String(value));
      set({ preamp: value });
    },
    select(id: string) {
      if (!EQ_PRESETS.some((p) => p.id === id) && !state.profiles.some((p) => p.id === id)) return;
      local.set(KEY_ACTIVE, id);
      if (!state.on) local.set(KEY_ON, "on");
      set({ activeId: id, clipped: false, ...endDraft, on: true });
    },
    edit(change: Change, gesture?: string) {
      const p = profile();
      const at = now();
      const joined =
        !!gesture && lastGesture?.gesture === gesture && (gesture.startsWith("drag") || at - lastGesture.at < JOIN_MS);
      if (gesture) lastGesture = { gesture, at };
      else lastGesture = null;
      const draft = sanitize({ ...p, ...change(p) });
      const undo = joined ? state.undo : [...state.undo, snapshot(p)].slice(-UNDO_KEPT);
      if (!state.on) local.set(KEY_ON, "on");
      set({ draft, undo, redo: joined ? state.redo : [], on: true });
    },
    updateBand(index: number, fields: Partial<EqBand>, gesture?: string) {
      store.edit((p) => ({ bands: p.bands.map((band, i) => (i === index ? { ...band, ...fields } : band)) }), gesture);
    },
    undo() {
      const last = state.undo[state.undo.length - 1];
      if (!last) return;
      lastGesture = null;
      const p = profile();
      const undo = state.undo.slice(0, -1);
      const draft = undo.length === 0 ? null : { ...p, ...last };
      set({ draft, undo, redo: [...state.redo, snapshot(p)] });
    },
    redo() {
      const last = state.redo[state.redo.length - 1];
      if (!last) return;
      const p = profile();
      set({ draft: { ...p, ...last }, redo: state.redo.slice(0, -1), undo: [...state.undo, snapshot(p)] });
    },
    save() {
      const draft = state.draft;
      if (!draft) return;
      lastGesture = null;
      if (draft.id.startsWith("preset:")) {
        const base = saved().name;
        const names = new Set(state.profiles.map((p) => p.name));
        let name = `${base} (custom)`;
        for (let n = 2; names.has(name); n++) name = `${base} (custom ${n})`;
        store.add({ name, preamp: draft.preamp, bands: draft.bands });
        return;
      }
      set({ profiles: state.profiles.map((p) => (p.id === draft.id ? sanitize(draft) : p)), ...endDraft });
      storeProfiles();
    },
    cancel() {
      set(endDraft);
    },
    rename(id: string, name: string) {
      if (id.startsWith("preset:") || !state.profiles.some((p) => p.id === id)) return;
      set({
        profiles: state.profiles.map((p) => (p.id === id ? { ...p, name } : p)),
        draft: state.draft?.id === id ? { ...state.draft, name } : state.draft,
      });
      storeProfiles();
    },
    add(fields: { name: string; preamp: number | null; bands: EqBand[] }): string {
      const id = newId();
      set({ profiles: [...state.profiles, sanitize({ id, ...fields })] });
      storeProfiles();
      store.select(id);
      return id;
    },
    remove(id: string) {
      if (id.startsWith("preset:") || !state.profiles.some((p) => p.id === id)) return;
      const profiles = state.profiles.filter((p) => p.id !== id);
      if (state.activeId === id) {
        local.set(KEY_ACTIVE, FLAT);
        set({ profiles, activeId: FLAT, clipped: false, ...endDraft });
      } else set({ profiles });
      storeProfiles();
    },
    setClipped(on: boolean) {
      if (clipTimer) clearTimeout(clipTimer);
      clipTimer = null;
      if (on) clipTimer = setTimeout(() => set({ clipped: false }), CLIP_SHOWN_MS);
      if (state.clipped !== on) set({ clipped: on });
    },
    setOutputRate(rate: number) {
      set({ outputRate: rate });
    },
    setUnavailable() {
      set({ unavailable: true });
    },
  };
  return store;
}

export type EqStore = ReturnType<typeof createEqStore>;

/** The page's one equaliser store. */
export const eqStore: EqStore = createEqStore();
