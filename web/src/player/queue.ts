// The play queue as a plain value changed only by `queueReducer`, its saved copy in local storage,
// and the small helpers views use beside it: play-button state, shuffling, radio sources.

/** The track record as the library endpoints answer it; the player reads only a few fields. */
export interface PlayerTrack {
  id: string;
  title: string;
  artist: string;
  album: string;
  albumId?: string;
  artistId?: string;
  duration?: number;
  suffix?: string;
  contentType?: string;
  sonvella?: boolean;
  hasArt?: boolean;
  artVersion?: number;
  badge?: string;
  convertedFrom?: string | null;
  owner?: unknown;
  preview?: { url: string; mbid?: string; coverUrl?: string; artistMbid?: string | null } | null;
  [field: string]: unknown;
}

export interface QueueItem {
  key: string;
  track: PlayerTrack;
  auto?: true;
}

export type QueueSourceType = "album" | "artist" | "playlist" | "mix" | "radio" | "preview";

export interface QueueSource {
  type: QueueSourceType;
  id: string;
  name?: string;
}

export interface Queue {
  items: QueueItem[];
  index: number;
  source?: QueueSource | null;
}

export const emptyQueue: Queue = Object.freeze({ items: [], index: -1 }) as Queue;

export type QueueAction =
  | { type: "play"; tracks: PlayerTrack[]; start?: number; source?: QueueSource | null }
  | { type: "playNext"; tracks: PlayerTrack[] }
  | { type: "append"; tracks: PlayerTrack[]; auto?: boolean }
  | { type: "next" }
  | { type: "prev" }
  | { type: "jump"; index: number }
  | { type: "move"; from: number; to: number }
  | { type: "remove"; index: number }
  | { type: "clear" }
  | { type: "restore"; state: Queue };

let itemCounter = 0;

/** Queue items for tracks; one call's items get consecutive counter values. */
export function makeItems(tracks: PlayerTrack[], auto = false, now: number = Date.now()): QueueItem[] {
  const stamp = now.toString(36);
  return tracks.map((track) => {
    const item: QueueItem = { key: `q${stamp}${(itemCounter++).toString(36)}`, track };
    if (auto) item.auto = true;
    return item;
  });
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export const currentItem = (queue: Queue): QueueItem | undefined =>
  queue.index >= 0 ? queue.items[queue.index] : undefined;
export const nextItem = (queue: Queue): QueueItem | undefined =>
  queue.index >= 0 ? queue.items[queue.index + 1] : undefined;

function withIndex(queue: Queue, index: number): Queue {
  return index === queue.index ? queue : { ...queue, index };
}

function moveItem(queue: Queue, from: number, to: number): Queue {
  const count = queue.items.length;
  if (from === to || from < 0 || to < 0 || from >= count || to >= count) return queue;
  const items = queue.items.slice();
  const [moved] = items.splice(from, 1);
  items.splice(to, 0, moved);
  let index = queue.index;
  if (from === queue.index) index = to;
  else if (from < queue.index && to >= queue.index) index -= 1;
  else if (from > queue.index && to <= queue.index) index += 1;
  return { ...queue, items, index };
}

function removeItem(queue: Queue, at: number): Queue {
  if (at < 0 || at >= queue.items.length) return queue;
  if (queue.items.length === 1) return emptyQueue;
  const items = queue.items.slice();
  items.splice(at, 1);
  let index = queue.index;
  if (index > at) index -= 1;
  else if (index === at) index = Math.min(at, items.length - 1);
  return { ...queue, items, index };
}

function appendItems(queue: Queue, tracks: PlayerTrack[], auto: boolean): Queue {
  if (tracks.length === 0) return queue;
  const added = makeItems(tracks, auto);
  const items = queue.items.slice();
  let at = items.length;
  if (!auto) {
    const firstAuto = items.findIndex((item, i) => i > queue.index && item.auto);
    if (firstAuto >= 0) at = firstAuto;
  }
  items.splice(at, 0, ...added);
  return { ...queue, items, index: queue.index === -1 ? 0 : queue.index };
}

/** The queue after an action; the same value when the action changes nothing. */
export function queueReducer(queue: Queue, action: QueueAction): Queue {
  switch (action.type) {
    case "play": {
      if (action.tracks.length === 0) return emptyQueue;
      const start = Number.isFinite(action.start) ? Math.trunc(action.start as number) : 0;
      return {
        items: makeItems(action.tracks),
        index: clamp(start, 0, action.tracks.length - 1),
        source: action.source ?? null,
      };
    }
    case "playNext": {
      if (action.tracks.length === 0) return queue;
      const added = makeItems(action.tracks);
      if (queue.index < 0) return { items: [...queue.items, ...added], index: 0, source: null };
      const items = queue.items.slice();
      items.splice(queue.index + 1, 0, ...added);
      return { ...queue, items };
    }
    case "append":
      return appendItems(queue, action.tracks, action.auto === true);
    case "next":
      return queue.index >= 0 && queue.index + 1 < queue.items.length ? withIndex(queue, queue.index + 1) : queue;
    case "prev":
      return queue.index > 0 ? withIndex(queue, queue.index - 1) : queue;
    case "jump":
      return Number.isInteger(action.index) && action.index >= 0 && action.index < queue.items.length
        ? withIndex(queue, action.index)
        : queue;
    case "move":
      return moveItem(queue, action.from, action.to);
    case "remove":
      return removeItem(queue, action.index);
    case "clear": {
      const current = currentItem(queue);
      return current ? { items: [current], index: 0, source: null } : emptyQueue;
    }
    case "restore":
      return action.state;
  }
}

export function sameSource(a: QueueSource | null | undefined, b: QueueSource | null | undefined): boolean {
  return !!a && !!b && a.type === b.type && a.id === b.id;
}

/** What a source's play button does: start it, pause it, or resume it. */
export function playButtonState(
  queue: Queue,
  playing: boolean,
  source: QueueSource | null | undefined,
  ended = false,
): "play" | "pause" | "resume" {
  if (!currentItem(queue) || !sameSource(queue.source, source)) return "play";
  // A source that played to its end starts again from its first song, not its last one.
  if (ended && !playing && !nextItem(queue)) return "play";
  return playing ? "pause" : "resume";
}

/** A shuffled copy (Fisher–Yates); `random` answers uniformly in [0, 1). */
export function shuffleTracks<T>(tracks: readonly T[], random: () => number = Math.random): T[] {
  const copy = tracks.slice();
  for (let i = copy.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

export type RadioKind = "track" | "album" | "artist";

export function radioSource(kind: RadioKind | string, id: string, name?: string): QueueSource {
  const source: QueueSource = { type: "radio", id: `${kind}:${id}` };
  if (name) source.name = name;
  return source;
}

export function radioSeed(source: QueueSource | null | undefined): { kind: RadioKind; id: string } | null {
  if (!source || source.type !== "radio") return null;
  const colon = source.id.indexOf(":");
  if (colon < 0) return null;
  const kind = source.id.slice(0, colon);
  if (kind !== "track" && kind !== "album" && kind !== "artist") return null;
  return { kind, id: source.id.slice(colon + 1) };
}

// ---- The saved queue ----

export const QUEUE_KEY = "sonvella.queue";
const SAVED_BEFORE = 100;
const SAVED_MAX = 1000;

export interface SavedQueue {
  tracks: PlayerTrack[];
  index: number;
  time: number;
  source: QueueSource | null;
  owner: string | null;
  /**
   * The queue ran out (its last track ended, or failed with nothing after it). Written only when
   * true: a last track that failed at its start can't be told from one just begun by its time.
   */
  ended?: true;
}

/** The saved form of a queue, or null when nothing is to be kept (no current item, or a preview). */
export function savedQueue(queue: Queue, time: number, owner: string | null, ended = false): SavedQueue | null {
  if (queue.index < 0 || queue.items.some((item) => item.track.preview)) return null;
  const start = Math.max(0, queue.index - SAVED_BEFORE);
  return {
    tracks: queue.items.slice(start, start + SAVED_MAX).map((item) => item.track),
    index: queue.index - start,
    time: Number.isFinite(time) && time > 0 ? time : 0,
    source: queue.source ?? null,
    owner,
    ...(ended ? { ended: true as const } : {}),
  };
}

const SOURCE_TYPES = new Set(["album", "artist", "playlist", "mix", "radio", "preview"]);
const isText = (value: unknown): value is string => typeof value === "string";
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// A stored record can be anything another version or another program left there: only records
// the views can render without a guard come back.
function validTrack(value: unknown): value is PlayerTrack {
  return isRecord(value) && isText(value.id) && isText(value.title) && isText(value.artist) && isText(value.album);
}

function validSource(value: unknown): QueueSource | null {
  if (!isRecord(value) || !isText(value.type) || !SOURCE_TYPES.has(value.type) || !isText(value.id)) return null;
  const source: QueueSource = { type: value.type as QueueSourceType, id: value.id };
  if (isText(value.name)) source.name = value.name;
  return source;
}

/**
 * Reads a saved queue's text: the valid records only, the index a finite integer (else 0, then
 * clamped), the time finite and not negative (else 0). Null when nothing valid is left; never throws.
 */
export function readSavedQueue(text: string | null): SavedQueue | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value) || !Array.isArray(value.tracks)) return null;
  const raw = value.tracks as unknown[];
  const rawIndex = typeof value.index === "number" && Number.isInteger(value.index) ? value.index : 0;
  // The current record keeps its place among the valid ones that precede it.
  const tracks: PlayerTrack[] = [];
  let index = 0;
  raw.forEach((track, i) => {
    if (!validTrack(track)) return;
    if (i <= rawIndex) index = tracks.length;
    tracks.push(track);
  });
  if (tracks.length === 0) return null;
  if (rawIndex < 0) index = 0;
  const time = typeof value.time === "number" && Number.isFinite(value.time) && value.time >= 0 ? value.time : 0;
  return {
    tracks,
    index: clamp(index, 0, tracks.length - 1),
    time,
    source: validSource(value.source),
    owner: isText(value.owner) ? value.owner : null,
    ...(value.ended === true ? { ended: true as const } : {}),
  };
}
