// What a sync would change on a card: the service's plan compared with the card's manifest, the
// room on the card, fitting a plan to a card that is set to be filled, the counts the prompts and
// badges show, and the guards that stop a run before it changes anything.
import { countLabel } from "../services/format";
import { SyncError } from "./errors";
import {
  emptyManifest,
  foldPath,
  isOwnedKindPath,
  musicFolderOf,
  recordedBytes,
  type SyncFileEntry,
  type SyncManifest,
  type SyncProblem,
  type SyncTrackEntry,
} from "./files";

export interface PlanTrackTags {
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  albumArtist?: string | null;
  trackNo?: number | null;
  discNo?: number | null;
  duration?: number | null;
  originalSize?: number | null;
  suffix?: string | null;
}
export interface PlanTrack {
  trackId: string;
  albumId: string;
  path: string;
  size: number;
  exactSize: boolean;
  streamUrl: string;
  sha256: string;
  variant: string;
  tags?: PlanTrackTags | null;
}
export interface PlanCover {
  albumId: string;
  path: string;
  url: string;
  version: string;
}
export interface PlanPlaylist {
  playlistId: string;
  path: string;
  content: string;
  version: string;
}
export interface PlanTotals {
  tracks: number;
  albums: number;
  bytes: number;
  converted: number;
  covers: number;
  playlists: number;
}
export interface SyncPlan {
  account: string;
  musicFolder?: string;
  audio: string;
  tracks: PlanTrack[];
  covers: PlanCover[];
  playlists: PlanPlaylist[];
  skipped: SyncProblem[];
  fill?: string[][];
  totals: PlanTotals;
}

export type ItemKind = "tracks" | "covers" | "playlists";
export type ItemSource = { url: string } | { text: string };
export interface PlanItem {
  kind: ItemKind;
  key: string;
  path: string;
  size: number;
  exactSize: boolean;
  source: ItemSource;
  record: Omit<SyncTrackEntry, "size"> | Omit<SyncFileEntry, "size">;
}
export interface PlanCopy extends PlanItem {
  reason: "new" | "changed";
}
export interface PlanKeep extends PlanItem {
  recordedSize: number;
}
export interface PlanDiff {
  copies: PlanCopy[];
  keep: PlanKeep[];
  removes: string[];
  drop: { kind: ItemKind; key: string }[];
  owned: Set<string>;
  invalid: PlanItem[];
  found: PlanItem[];
}
export interface CardRoom {
  total: number;
  free: number;
  ours: number;
  short: number;
  fill: { tracks: number; bytes: number; leftOut: number; leftOutBytes: number } | null;
}
export interface PendingCounts {
  add: number;
  update: number;
  remove: number;
  other: number;
  addBytes: number;
  there: number;
  nothingChosen: boolean;
}

const COVER_BYTES = 65536;
const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const utf8 = new TextEncoder();

export const planMusicFolder = (plan: SyncPlan): string => musicFolderOf(plan.musicFolder);

/** Every file of a plan: tracks, then covers, then playlists, each in plan order. */
export function planItems(plan: SyncPlan): PlanItem[] {
  return [
    ...plan.tracks.map((track): PlanItem => ({
      kind: "tracks",
      key: track.trackId,
      path: track.path,
      size: track.size,
      exactSize: track.exactSize,
      source: { url: track.streamUrl },
      record: { path: track.path, sha256: track.sha256, variant: track.variant },
    })),
    ...plan.covers.map((cover): PlanItem => ({
      kind: "covers",
      key: cover.albumId,
      path: cover.path,
      size: COVER_BYTES,
      exactSize: false,
      source: { url: cover.url },
      record: { path: cover.path, version: cover.version },
    })),
    ...plan.playlists.map((playlist): PlanItem => ({
      kind: "playlists",
      key: playlist.playlistId,
      path: playlist.path,
      size: utf8.encode(playlist.content).length,
      exactSize: true,
      source: { text: playlist.content },
      record: { path: playlist.path, version: playlist.version },
    })),
  ];
}

function sameContent(item: PlanItem, entry: SyncTrackEntry | SyncFileEntry): boolean {
  if (item.kind === "tracks") {
    const record = item.record as SyncTrackEntry;
    const recorded = entry as SyncTrackEntry;
    return recorded.sha256 === record.sha256 && recorded.variant === record.variant;
  }
  return (entry as SyncFileEntry).version === (item.record as SyncFileEntry).version;
}

export function ownedPaths(manifest: SyncManifest): Set<string> {
  const owned = new Set<string>();
  for (const kind of ["tracks", "covers", "playlists"] as const) {
    for (const entry of Object.values(manifest[kind])) owned.add(foldPath(entry.path));
  }
  for (const path of manifest.pending) owned.add(foldPath(path));
  return owned;
}

export function diffPlan(manifest: SyncManifest, plan: SyncPlan): PlanDiff {
  const music = planMusicFolder(plan);
  const owned = ownedPaths(manifest);
  const invalid: PlanItem[] = [];
  const valid: PlanItem[] = [];
  const wanted = new Set<string>();
  for (const item of planItems(plan)) {
    const folded = foldPath(item.path);
    // Card file systems ignore case: a second item at a path an earlier one took would be written
    // into the same file at the same time, so it is left out like any unusable name.
    if (!isOwnedKindPath(item.path, music) || wanted.has(folded)) invalid.push(item);
    else {
      valid.push(item);
      wanted.add(folded);
    }
  }
  const copies: PlanCopy[] = [];
  const keep: PlanKeep[] = [];
  const found: PlanItem[] = [];
  for (const item of valid) {
    const entry = manifest[item.kind][item.key] as SyncTrackEntry | SyncFileEntry | undefined;
    if (item.kind === "tracks" && !entry && manifest.found[item.key]) found.push(item);
    else if (entry && foldPath(entry.path) === foldPath(item.path) && sameContent(item, entry))
      keep.push({ ...item, recordedSize: entry.size });
    else copies.push({ ...item, reason: entry ? "changed" : "new" });
  }
  const validByKey = new Map(valid.map((item) => [`${item.kind}\n${item.key}`, foldPath(item.path)]));
  const drop: PlanDiff["drop"] = [];
  const removes: string[] = [];
  const removed = new Set<string>();
  const remove = (path: string) => {
    const folded = foldPath(path);
    if (wanted.has(folded) || removed.has(folded)) return;
    removed.add(folded);
    removes.push(path);
  };
  for (const kind of ["tracks", "covers", "playlists"] as const) {
    for (const [key, entry] of Object.entries(manifest[kind])) {
      if (validByKey.get(`${kind}\n${key}`) === foldPath(entry.path)) continue;
      drop.push({ kind, key });
      remove(entry.path);
    }
  }
  for (const path of manifest.pending) remove(path);
  return { copies, keep, removes, drop, owned, invalid, found };
}

/** Recorded sizes by folded path. */
function recordedSizes(manifest: SyncManifest | null): Map<string, number> {
  const sizes = new Map<string, number>();
  if (!manifest) return sizes;
  for (const kind of ["tracks", "covers", "playlists"] as const) {
    for (const entry of Object.values(manifest[kind])) sizes.set(foldPath(entry.path), entry.size);
  }
  return sizes;
}

/** Bytes the sync would add to the card; negative when it frees more. */
export function netBytes(manifest: SyncManifest | null, plan: SyncPlan): number {
  const diff = diffPlan(manifest ?? emptyFor(plan), plan);
  const sizes = recordedSizes(manifest);
  let net = 0;
  for (const copy of diff.copies) {
    net += copy.size;
    if (copy.reason === "changed") net -= sizes.get(foldPath(copy.path)) ?? 0;
  }
  for (const path of diff.removes) net -= sizes.get(foldPath(path)) ?? 0;
  return net;
}

const emptyFor = (plan: SyncPlan): SyncManifest => emptyManifest(plan.account);

/** Bytes kept free on a card: 1 % of its size, at least 64 MiB and at most 512 MiB. */
export function cardReserve(total: number): number {
  return Math.min(512 * MiB, Math.max(64 * MiB, Math.round(total * 0.01)));
}

export function shortfall(manifest: SyncManifest | null, plan: SyncPlan, room: { total: number; free: number }): number {
  const net = netBytes(manifest, plan);
  if (net <= 0) return 0;
  return Math.max(0, net - (room.free - cardReserve(room.total)));
}

/** For a player set to fill its card: whole albums in the plan's order of preference while they fit. */
export function fitPlan(
  plan: SyncPlan,
  manifest: SyncManifest | null,
  room: { total: number; free: number },
): { plan: SyncPlan; leftOut: { tracks: number; bytes: number } } {
  if (!plan.fill) return { plan, leftOut: { tracks: 0, bytes: 0 } };
  const fixedBytes = planItems(plan)
    .filter((item) => item.kind !== "tracks")
    .reduce((sum, item) => sum + item.size, 0);
  const budget = room.free + recordedBytes(manifest) - cardReserve(room.total) - fixedBytes;
  const planned = new Map(plan.tracks.map((track) => [track.trackId, track]));
  const isThere = (id: string) => {
    const track = planned.get(id);
    if (!track || !manifest) return false;
    const entry = manifest.tracks[id];
    return (entry && entry.sha256 === track.sha256 && entry.variant === track.variant) || !!manifest.found[id];
  };
  const cost = (id: string) => {
    if (manifest && manifest.found[id] && !manifest.tracks[id]) return 0;
    return planned.get(id)?.size ?? 0;
  };
  const taken = new Set<string>();
  let used = 0;
  const tryGroup = (group: string[]) => {
    const fresh = group.filter((id) => planned.has(id) && !taken.has(id));
    const bytes = fresh.reduce((sum, id) => sum + cost(id), 0);
    if (used + bytes > budget) return;
    used += bytes;
    for (const id of fresh) taken.add(id);
  };
  for (const group of plan.fill) {
    if (group.length > 0 && group.every(isThere)) tryGroup(group);
  }
  for (const group of plan.fill) tryGroup(group);
  const tracks = plan.tracks.filter((track) => taken.has(track.trackId));
  const albums = new Set(tracks.map((track) => track.albumId));
  const covers = plan.covers.filter((cover) => albums.has(cover.albumId));
  const left = plan.tracks.filter((track) => !taken.has(track.trackId));
  return {
    plan: {
      ...plan,
      tracks,
      covers,
      totals: {
        ...plan.totals,
        tracks: tracks.length,
        albums: albums.size,
        bytes: tracks.reduce((sum, track) => sum + track.size, 0),
        converted: tracks.filter((track) => !track.exactSize).length,
        covers: covers.length,
      },
    },
    leftOut: { tracks: left.length, bytes: left.reduce((sum, track) => sum + track.size, 0) },
  };
}

/** What the plan's tracks would take as MP3 at 320 kbit/s. */
export function smallFileEstimate(plan: SyncPlan): number {
  return plan.tracks.reduce(
    (sum, track) => sum + Math.min(track.size, Math.round((track.tags?.duration ?? 0) * 40000) + COVER_BYTES),
    0,
  );
}

/**
 * What a sync would change. The plan should be the one a run writes (found songs applied): the
 * service's own plan names covers and playlist versions that a run with found songs never records.
 * Copies at `leftAlone` (folded paths where a file of the user's stands in the way, which a run
 * leaves as it is) are not counted.
 */
export function pendingCounts(manifest: SyncManifest | null, plan: SyncPlan, leftAlone: ReadonlySet<string> = new Set()): PendingCounts {
  const recorded = manifest ? Object.keys(manifest.tracks) : [];
  if (plan.tracks.length === 0 && recorded.length > 0)
    return { add: 0, update: 0, remove: 0, other: 0, addBytes: 0, there: 0, nothingChosen: true };
  const diff = diffPlan(manifest ?? emptyFor(plan), plan);
  const copies = diff.copies.filter((copy) => diff.owned.has(foldPath(copy.path)) || !leftAlone.has(foldPath(copy.path)));
  const trackCopies = copies.filter((copy) => copy.kind === "tracks");
  const plannedIds = new Set(plan.tracks.map((track) => track.trackId));
  const remove = recorded.filter((id) => !plannedIds.has(id)).length;
  return {
    add: trackCopies.filter((copy) => copy.reason === "new").length,
    update: trackCopies.filter((copy) => copy.reason === "changed").length,
    remove,
    other: copies.length - trackCopies.length + Math.max(0, diff.removes.length - remove),
    addBytes: trackCopies.reduce((sum, copy) => sum + copy.size, 0),
    there: diff.keep.filter((item) => item.kind === "tracks").length + diff.found.length,
    nothingChosen: false,
  };
}

/** A plan with no songs and no playlists: the player has nothing chosen yet. */
export const choosesNothing = (plan: SyncPlan): boolean => plan.tracks.length === 0 && plan.playlists.length === 0;

export const hasChanges = (counts: PendingCounts): boolean => counts.add + counts.update + counts.remove + counts.other > 0;
export const isBigChange = (counts: PendingCounts): boolean => counts.add + counts.update > 400 || counts.addBytes > 4 * GiB;

/** "Walkman connected. 1 new song, 2 to take off. Sync now?" */
export function connectPrompt(name: string, counts: PendingCounts): string {
  const parts = [
    counts.add ? countLabel(counts.add, "new song") : "",
    counts.update ? `${counts.update.toLocaleString("en-US")} updated` : "",
    counts.remove ? `${counts.remove.toLocaleString("en-US")} to take off` : "",
  ].filter(Boolean);
  return `${name} connected. ${parts.length ? parts.join(", ") : "Covers or playlists changed"}. Sync now?`;
}

/** The refusals checked after planning and before the run changes anything on the card. */
export function checkGuards(manifest: SyncManifest, diff: PlanDiff, allowRemovals: boolean): SyncError | null {
  const recorded = Object.values(manifest.tracks);
  if (recorded.length > 0 && diff.found.length === 0 && ![...diff.copies, ...diff.keep].some((item) => item.kind === "tracks"))
    return new SyncError("nothing_chosen");
  if (allowRemovals) return null;
  const wanted = new Set([...diff.copies, ...diff.keep].map((item) => foldPath(item.path)));
  const unwanted = recorded.filter((entry) => !wanted.has(foldPath(entry.path))).length;
  if (unwanted > 20 && unwanted > recorded.length / 2) return new SyncError("big_removal", { count: unwanted });
  return null;
}
