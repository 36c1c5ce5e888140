// The albums of the Upload page's lower section: this page's files grouped by album folder, joined
// with the albums the service says were uploaded from the same folders (earlier sessions'
// uploads are shown from what the service recorded), each named as the service's album is, else
// as the tags this page sends say, else as its folders say, with one state and one line of text.
import { countLabel } from "../services/format";
import { albumKeyOf, lastSegment, pathSegments } from "./file_kinds";
import { isActive, type UploadItem } from "./items";
import { tagsFromUploadPath } from "./path_tags";

/** An album of the service's upload history: its files by relative path. */
export interface UploadedAlbum {
  folder: string;
  albumId: string | null;
  /** The service album's name and artist, once the service filed the uploads under one. */
  title?: string | null;
  artist?: string | null;
  tracks: { path: string; status: string; trackId: string | null }[];
}

export type AlbumState = "active" | "waiting" | "problem" | "stopped" | "skipped" | "done";
export type AlbumFilter = "all" | "uploading" | "problems" | "done";

export interface UploadAlbumCard {
  key: string;
  title: string;
  artist: string | null;
  albumId: string | null;
  state: AlbumState;
  /** This page's files of the album (none for an album only the service knows). */
  items: UploadItem[];
  /** What the service recorded of the album's files, by path. */
  recorded: { path: string; status: string }[];
  /** Music files: how many there are, are finished, were added and were not added. */
  total: number;
  done: number;
  added: number;
  notAdded: number;
  /** Share of the album's bytes sent, while it uploads. */
  progress: number;
}

const ORDER: AlbumState[] = ["active", "waiting", "problem", "stopped", "done", "skipped"];
const RANK: Record<AlbumState, number> = { active: 0, waiting: 1, problem: 2, stopped: 3, done: 4, skipped: 4 };

function stateOf(statuses: readonly string[], music: readonly string[]): AlbumState {
  if (statuses.some((status) => status === "uploading" || status === "processing")) return "active";
  if (statuses.some((status) => isActive({ status: status as UploadItem["status"] }))) return "waiting";
  if (music.some((status) => status === "failed" || status === "rejected")) return "problem";
  if (music.some((status) => status === "cancelled")) return "stopped";
  if (music.length > 0 && music.every((status) => status === "skipped")) return "skipped";
  return "done";
}

const textOr = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);

const isMusicPath = (path: string) => !/\/?(cover|folder|front|album)\.(jpe?g|png|webp)$/i.test(path);

/**
 * The cards in order: uploading, waiting, with problems, stopped, then done and already there,
 * the newest first within each (this page's albums are newer than the service's history, whose
 * list comes newest first).
 */
export function uploadAlbums(
  items: readonly UploadItem[],
  uploaded: readonly UploadedAlbum[],
  /** The tags this page sends with a file, by path. */
  tagsOf: (path: string) => Readonly<Record<string, unknown>> | undefined = () => undefined,
): UploadAlbumCard[] {
  type Entry = { items: UploadItem[]; recorded: Map<string, string>; albumId: string | null; named: { title: string; artist: string | null } | null; order: number };
  const byKey = new Map<string, Entry>();
  const entry = (key: string, order: number) => {
    if (!byKey.has(key)) byKey.set(key, { items: [], recorded: new Map(), albumId: null, named: null, order });
    return byKey.get(key)!;
  };
  // Service albums first, oldest last; then this page's files, the latest added being the newest.
  uploaded.forEach((album, index) => {
    for (const track of album.tracks) {
      const found = entry(albumKeyOf(track.path), -index);
      found.recorded.set(track.path, track.status);
      found.albumId ??= album.albumId;
      if (!found.named && album.title) found.named = { title: album.title, artist: album.artist ?? null };
    }
  });
  items.forEach((item, index) => {
    const found = entry(albumKeyOf(item.path), 1 + index);
    found.items.push(item);
    found.order = Math.max(found.order, 1 + index);
  });

  const cards: (UploadAlbumCard & { order: number })[] = [];
  for (const [key, { items: own, recorded, albumId, named: filed, order }] of byKey) {
    const ownPaths = new Set(own.map((item) => item.path));
    const history = [...recorded.entries()].filter(([path]) => !ownPaths.has(path)).map(([path, status]) => ({ path, status }));
    const music = [...own.filter((item) => item.kind === "audio").map((item) => item.status as string),
      ...history.filter((track) => isMusicPath(track.path)).map((track) => track.status)];
    const statuses = [...own.map((item) => item.status as string), ...history.map((track) => track.status)];
    const sizes = own.filter((item) => item.status !== "rejected" && item.status !== "cancelled");
    const bytes = sizes.reduce((sum, item) => sum + item.size, 0);
    const sent = sizes.reduce((sum, item) => sum + (isActive(item) && item.status !== "processing" ? item.sent : item.size), 0);
    const tagsSent = own.map((item) => tagsOf(item.path)).find((tags) => typeof tags?.album === "string" && tags.album !== "");
    const fromPath = tagsFromUploadPath(own[0]?.path ?? [...recorded.keys()][0] ?? "");
    const segments = pathSegments(key);
    const named = filed ?? (tagsSent ? { title: tagsSent.album as string, artist: textOr(tagsSent.albumArtist) } : null);
    cards.push({
      key,
      title: named?.title ?? fromPath.album ?? (lastSegment(key) || "Files"),
      artist: named?.artist ?? fromPath.artist ?? (segments.length > 1 ? segments.at(-2)! : null),
      albumId: albumId ?? own.find((item) => item.albumId)?.albumId ?? null,
      state: stateOf(statuses, music),
      items: own,
      recorded: [...recorded.entries()].map(([path, status]) => ({ path, status })),
      total: music.length,
      done: music.filter((status) => !isActive({ status: status as UploadItem["status"] })).length,
      added: music.filter((status) => status === "added").length,
      notAdded: music.filter((status) => status === "failed" || status === "rejected").length,
      progress: bytes > 0 ? sent / bytes : 0,
      order,
    });
  }
  return cards.sort((a, b) => RANK[a.state] - RANK[b.state] || b.order - a.order).map(({ order: _order, ...card }) => card);
}

export const FILTERS: { filter: AlbumFilter; label: string; states: AlbumState[] }[] = [
  { filter: "all", label: "All", states: ORDER },
  { filter: "uploading", label: "Uploading", states: ["active", "waiting"] },
  { filter: "problems", label: "Problems", states: ["problem"] },
  { filter: "done", label: "Done", states: ["done", "skipped", "stopped"] },
];

/** The card's line: where it is, or how it ended. */
export function albumLine(card: UploadAlbumCard): string {
  switch (card.state) {
    case "waiting": return "Waiting";
    case "active": return `${card.done} of ${card.total}`;
    case "problem": return `${countLabel(card.notAdded, "track")} not added`;
    case "stopped": return "Stopped";
    case "skipped": return "Already in your library";
    case "done": return `${countLabel(card.added, "track")} added`;
  }
}

/** A file's status as the opened card lists it. */
export function fileStatusLabel(status: string, sent = 0, size = 0): string {
  switch (status) {
    case "queued": case "hashing": case "checking": return "Checking";
    case "waiting": return "Waiting";
    case "uploading": return `Uploading ${size > 0 ? Math.min(100, Math.round((sent * 100) / size)) : 0}%`;
    case "processing": return "Reading tags";
    case "added": return "Added";
    case "skipped": return "Already there";
    case "art": return "Folder art";
    case "rejected": return "Rejected";
    case "failed": return "Failed";
    default: return "Stopped";
  }
}
