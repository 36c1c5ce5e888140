// Songs already on a card that the sync never wrote: finding the audio files, reading their tags
// (from a cache when the size is unchanged), matching them to planned tracks so they aren't copied
// twice, and adjusting the plan's covers and playlists to the paths where those songs already are.
import { CardDirHandle, CardFileHandle, CardFolder } from "./card_bridge";
import {
  foldPath,
  isSafeRelativePath,
  readManifest,
  type CardTags,
  type FoundEntry,
  type ScanCache,
  type SyncManifest,
} from "./files";
import type { PlanTrack, SyncPlan } from "./plan";
import { planMusicFolder } from "./plan";

export interface CardSong {
  path: string;
  size: number;
  tags: CardTags | null;
}

const AUDIO = new Set(["flac", "mp3", "m4a", "wav", "aif", "aiff", "ogg", "oga", "opus"]);
const MAX_DEPTH = 7;

export const extensionOf = (path: string): string => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
};

/** Walks the card for audio files the sync doesn't own, with their tags. */
export async function findSongsOnCard(
  card: CardFolder,
  owned: Set<string>,
  cached: ScanCache,
  signal: AbortSignal,
): Promise<{ songs: CardSong[]; cache: ScanCache }> {
  const excluded = new Set<string>();
  const files: { path: string; handle: CardFileHandle }[] = [];
  // Handles are made from the listing itself: one call per folder, none per file.
  const walk = async (folder: CardDirHandle, path: string, depth: number) => {
    if (signal.aborted) return;
    let entries;
    try {
      entries = await folder.list();
    } catch {
      return;
    }
    if (path !== "" && entries.some((entry) => entry.kind === "directory" && foldPath(entry.name) === ".sonvella")) {
      try {
        const text = await new CardFolder(folder).readText(".sonvella/sync.json");
        if (text !== null) {
          const inner = readManifest(text);
          for (const entry of Object.values(inner.tracks)) excluded.add(foldPath(`${path}/${entry.path}`));
          for (const pending of inner.pending) excluded.add(foldPath(`${path}/${pending}`));
        }
      } catch {
        // not another card's manifest: nothing to exclude
      }
    }
    for (const entry of entries) {
      if (signal.aborted) return;
      if (entry.name.startsWith(".")) continue;
      const child = path ? `${path}/${entry.name}` : entry.name;
      const rel = folder.rel ? `${folder.rel}/${entry.name}` : entry.name;
      if (entry.kind === "directory") {
        const folded = foldPath(entry.name);
        if (folded === "system volume information" || folded === "playlists" || depth >= MAX_DEPTH) continue;
        await walk(new CardDirHandle(folder.call, folder.root, rel, entry.name), child, depth + 1);
      } else if (AUDIO.has(extensionOf(entry.name))) {
        files.push({ path: child, handle: new CardFileHandle(folder.call, folder.root, rel) });
      }
    }
  };
  await walk(card.root, "", 0);
  const songs: CardSong[] = [];
  const cache: ScanCache = new Map();
  const theirs = files.filter((file) => {
    const folded = foldPath(file.path);
    return !owned.has(folded) && !excluded.has(folded) && isSafeRelativePath(file.path);
  });
  const sizes = signal.aborted ? [] : await card.sizes(theirs.map((file) => file.path));
  for (const [index, file] of theirs.entries()) {
    if (signal.aborted) break;
    const size = sizes[index];
    if (typeof size !== "number") continue;
    const known = cached.get(file.path);
    const tags = known && known.size === size ? known.tags : await file.handle.tags().catch(() => null);
    cache.set(file.path, { size, tags });
    songs.push({ path: file.path, size, tags });
  }
  return { songs, cache };
}

const PATH_TAGS = /^(?:(\d{1,2})[-.](\d{1,3})|(\d{1,3}))[ ._-]+(?:.+? - )?(.+)$/;

/** The tags a file's place and name suggest: "01 Title.flac" in "Artist/Album (1999)/". */
export function tagsFromPath(path: string): CardTags {
  const segments = path.split("/");
  const file = segments[segments.length - 1];
  const dot = file.lastIndexOf(".");
  const stem = dot > 0 ? file.slice(0, dot) : file;
  const match = PATH_TAGS.exec(stem);
  const album = segments.length >= 2 ? segments[segments.length - 2].replace(/\s*[([]\d{4}[)\]]\s*$/, "") : null;
  return {
    title: match ? match[4] : stem,
    artist: segments.length >= 3 ? segments[segments.length - 3] : null,
    album,
    albumArtist: null,
    trackNo: match ? Number(match[2] ?? match[3]) : null,
    discNo: match && match[1] ? Number(match[1]) : null,
    duration: 0,
    sonvella: null,
  };
}

/** A title, artist or album as compared across a card and the library. */
export function matchKey(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[([]\s*(?:feat|ft|with|remaster|remastered|deluxe|bonus)\b[^)\]]*[)\]]/g, " ")
    .replace(/\s(?:feat|ft)\b\.?.*$/, "")
    .replace(/&/g, " and ")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim()
    .replace(/^the /, "");
}

function suitsAudio(song: CardSong, audio: string): boolean {
  const extension = extensionOf(song.path);
  const lossyM4a = extension === "m4a" && song.tags?.sonvella === false;
  if (audio === "original") return true;
  if (audio === "device-safe") return ["flac", "mp3", "wav", "ogg", "oga"].includes(extension) || lossyM4a;
  return ["mp3", "ogg", "oga"].includes(extension) || lossyM4a;
}

function songTags(song: CardSong): CardTags {
  const tags = tagsFromPath(song.path);
  for (const [name, value] of Object.entries(song.tags ?? {})) {
    if (value !== null && value !== undefined && value !== "" && value !== 0) (tags as unknown as Record<string, unknown>)[name] = value;
  }
  return tags;
}

type Same = "equal" | "different" | "unknown";
const compareNumbers = (a: number | null | undefined, b: number | null | undefined): Same =>
  !a || !b ? "unknown" : a === b ? "equal" : "different";

/** Planned tracks without a recorded copy, matched to songs already on the card. */
export function matchFoundSongs(tracks: PlanTrack[], songs: CardSong[], audio: string): Record<string, FoundEntry> {
  const usable = songs.filter((song) => suitsAudio(song, audio)).map((song) => ({ song, tags: songTags(song) }));
  const byTitle = new Map<string, typeof usable>();
  const bySize = new Map<number, typeof usable>();
  for (const entry of usable) {
    const key = matchKey(entry.tags.title ?? "");
    if (!byTitle.has(key)) byTitle.set(key, []);
    byTitle.get(key)!.push(entry);
    if (!bySize.has(entry.song.size)) bySize.set(entry.song.size, []);
    bySize.get(entry.song.size)!.push(entry);
  }
  const given = new Set<string>();
  const found: Record<string, FoundEntry> = {};
  for (const track of tracks) {
    const want = track.tags;
    if (!want) continue;
    const titleKey = matchKey(want.title ?? "");
    const candidates = new Set([...(byTitle.get(titleKey) ?? []), ...(want.originalSize ? bySize.get(want.originalSize) ?? [] : [])]);
    const scored: { entry: (typeof usable)[number]; score: number }[] = [];
    for (const entry of candidates) {
      if (given.has(entry.song.path)) continue;
      const { song, tags } = entry;
      const exact = !!want.originalSize && song.size === want.originalSize && extensionOf(song.path) === (want.suffix ?? "").toLowerCase();
      const titleEqual = matchKey(tags.title ?? "") === titleKey;
      const names = [tags.artist, tags.albumArtist].filter(Boolean).map((name) => matchKey(name!));
      const wanted = [want.artist, want.albumArtist].filter(Boolean).map((name) => matchKey(name!));
      const artistOrAlbum =
        names.some((name) => wanted.includes(name)) || (!!tags.album && !!want.album && matchKey(tags.album) === matchKey(want.album));
      const trackSame = compareNumbers(tags.trackNo, want.trackNo);
      const discSame = compareNumbers(tags.discNo, want.discNo);
      const gap = tags.duration && want.duration ? Math.abs(tags.duration - want.duration) : null;
      const close = titleEqual && artistOrAlbum && trackSame !== "different" && discSame !== "different" && (gap === null || gap <= 3);
      if (!exact && !close) continue;
      if (exact && !titleEqual && song.tags?.title && gap !== null && gap > 3) continue;
      const score = (exact ? 8 : 0) + (titleEqual ? 2 : 0) + (artistOrAlbum ? 2 : 0) + (trackSame === "equal" ? 1 : 0) + (gap !== null && gap <= 1 ? 1 : 0);
      scored.push({ entry, score });
    }
    scored.sort((a, b) => b.score - a.score);
    if (scored.length === 0 || (scored.length > 1 && scored[0].score === scored[1].score)) continue;
    const winner = scored[0].entry.song;
    given.add(winner.path);
    found[track.trackId] = { path: winner.path, size: winner.size };
  }
  return found;
}

/** 32-bit FNV-1a over UTF-16 code units, in base 36. */
function fnv1a(text: string): string {
  let hash = 2166136261;
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(36);
}

/** The plan with covers of wholly found albums dropped and playlists pointing at the found songs. */
export function applyFound(plan: SyncPlan, found: Record<string, FoundEntry>): SyncPlan {
  if (Object.keys(found).length === 0) return plan;
  const covers = plan.covers.filter((cover) => {
    const tracks = plan.tracks.filter((track) => track.albumId === cover.albumId);
    return !(tracks.length > 0 && tracks.every((track) => found[track.trackId]));
  });
  const pairs = plan.tracks.filter((track) => found[track.trackId]).map((track) => [track.path, found[track.trackId].path] as const);
  const music = planMusicFolder(plan);
  const inMusic = (path: string) => music !== "" && path.startsWith(music + "/");
  const rewrite = (line: string): string => {
    for (const [planned, there] of pairs) {
      if (line === "../" + planned) return "../" + there;
      if (line === "/" + planned) return "/" + there;
      if (line === planned) return there;
      if (inMusic(planned) && line === planned.slice(music.length + 1))
        return inMusic(there) ? there.slice(music.length + 1) : "../" + there;
    }
    return line;
  };
  const tag = "~f" + fnv1a(pairs.map(([planned, there]) => `${planned}>${there}`).join("|"));
  const playlists = plan.playlists.map((playlist) => {
    const content = playlist.content.split("\n").map(rewrite).join("\n");
    return content === playlist.content ? playlist : { ...playlist, content, version: playlist.version + tag };
  });
  return { ...plan, covers, playlists };
}


/**
 * The plan as a run on this card carries it out: the songs the manifest found stand in for their
 * tracks, so their album's cover stays off and the playlists point at them under their "~f" version.
 */
export function planWithFoundSongs(manifest: SyncManifest | null, plan: SyncPlan): SyncPlan {
  if (!manifest) return plan;
  const found = Object.fromEntries(Object.entries(manifest.found).filter(([id]) => !manifest.tracks[id]));
  return applyFound(plan, found);
}
