// What a sync leaves on a player's card: the path rules a file name must pass before it is written,
// the manifest .sonvella/sync.json in which the sync records what it owns, the scan cache beside
// it, and the player marker it only reads. Card file systems ignore letter case, so every
// comparison of card paths goes through `foldPath`; stored forms keep their spelling.

export const SYNC_FOLDER = ".sonvella";
export const MANIFEST_PATH = ".sonvella/sync.json";
export const SCAN_CACHE_PATH = ".sonvella/sync-scan.json";
export const PLAYER_MARKER_PATH = ".sonvella/player.json";

/** Where a damaged manifest is kept: a name of its own each time, never over an earlier copy
 * (`n` counts names taken already); no ":" since card file systems refuse it. */
export function damagedManifestPath(now: Date, n = 1): string {
  const stamp = now.toISOString().replace(/[-:.]/g, "");
  return `.sonvella/sync.damaged-${stamp}${n > 1 ? `-${n}` : ""}.json`;
}
export const DEFAULT_MUSIC_FOLDER = "Music";

const MAX_PATH_CHARACTERS = 1024;
const MAX_SEGMENT_BYTES = 255;
const EPOCH = new Date(0).toISOString();

export interface SyncTrackEntry {
  path: string;
  sha256: string;
  variant: string;
  size: number;
}
export interface SyncFileEntry {
  path: string;
  version: string;
  size: number;
}
export interface FoundEntry {
  path: string;
  size: number;
}
export interface SyncProblem {
  path: string;
  message: string;
  reason?: string;
}
export interface SyncRunResult {
  startedAt?: string;
  at: string;
  copied: number;
  replaced: number;
  removed: number;
  unchanged: number;
  bytes: number;
  skipped: SyncProblem[];
  failed: SyncProblem[];
  stopped: boolean;
  error: string | null;
  errorCode: string | null;
  needed: number | null;
}
export interface SyncManifest {
  format: "sonvella-sync";
  version: 1;
  account: string | null;
  cardId?: string;
  player?: string;
  musicFolder?: string;
  updatedAt: string;
  tracks: Record<string, SyncTrackEntry>;
  covers: Record<string, SyncFileEntry>;
  playlists: Record<string, SyncFileEntry>;
  found: Record<string, FoundEntry>;
  pending: string[];
  dirs: string[];
  lastSync: SyncRunResult | null;
}

export interface CardTags {
  title: string | null;
  artist: string | null;
  album: string | null;
  albumArtist: string | null;
  trackNo: number | null;
  discNo: number | null;
  duration: number | null;
  sonvella: boolean | null;
}
export interface ScanEntry {
  size: number;
  tags: CardTags | null;
}
export type ScanCache = Map<string, ScanEntry>;

// --- Names and paths ---------------------------------------------------------------------------

const FORBIDDEN = /[<>:"\\|?*\u0000-\u001f\u007f]/;
const FORBIDDEN_IN_FOLDER = /[<>:"/\\|?*\u0000-\u001f\u007f]/;
const utf8 = new TextEncoder();

/** NFC, then upper case, then lower case: the form in which card paths are compared. */
export function foldPath(path: string): string {
  return path.normalize("NFC").toUpperCase().toLowerCase();
}

export function isSafeSegment(segment: string): boolean {
  if (segment === "" || segment === "." || segment === "..") return false;
  if (FORBIDDEN.test(segment) || segment.endsWith(".") || segment.endsWith(" ")) return false;
  return utf8.encode(segment).length <= MAX_SEGMENT_BYTES;
}

/** The rule for the player's "Music goes in" folder name: empty, or one plain folder name. */
export function isValidMusicFolder(name: string): boolean {
  if (name === "") return true;
  if (name.length > 60 || name.trim() !== name || FORBIDDEN_IN_FOLDER.test(name)) return false;
  if (name.startsWith(".") || name.endsWith(".")) return false;
  const folded = foldPath(name);
  return folded !== "playlists" && folded !== "system volume information";
}

export function isMusicPath(path: string, musicFolder: string): boolean {
  if (typeof path !== "string") return false;
  const length = Array.from(path).length;
  if (length < 1 || length > MAX_PATH_CHARACTERS) return false;
  const segments = path.split("/");
  if (!segments.every(isSafeSegment)) return false;
  const first = segments[0];
  if (first === "Playlists") return true;
  if (musicFolder !== "") return first === musicFolder;
  return !first.startsWith(".") && foldPath(first) !== "system volume information";
}

export function isRootPlaylist(path: string): boolean {
  return (
    typeof path === "string" &&
    !path.includes("/") &&
    path.toLowerCase().endsWith(".m3u8") &&
    !path.startsWith(".") &&
    isSafeSegment(path)
  );
}

/** The only paths the sync ever records as its own files. */
export function isOwnedKindPath(path: string, musicFolder: string): boolean {
  return isRootPlaylist(path) || (isMusicPath(path, musicFolder) && path.includes("/"));
}

/** The rule for songs found on the card, which may lie anywhere on it. */
export function isSafeRelativePath(path: string): boolean {
  if (typeof path !== "string" || path === "" || path.startsWith("/") || path.includes("\\")) return false;
  return path.split("/").every((segment) => segment !== "" && segment !== "." && segment !== "..");
}

export function parentPath(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Every proper ancestor, shortest first: A/B/c gives A and A/B. */
export function ancestorFolders(path: string): string[] {
  const segments = path.split("/");
  return segments.slice(0, -1).map((_, index) => segments.slice(0, index + 1).join("/"));
}

/** The "._" companion a Mac writes beside a file. */
export function appleDoublePath(path: string): string {
  const parent = parentPath(path);
  return (parent ? parent + "/" : "") + "._" + baseName(path);
}

export function isJunkName(name: string): boolean {
  return name === ".DS_Store" || name.startsWith("._");
}

// --- The manifest ------------------------------------------------------------------------------

export function emptyManifest(account: string | null): SyncManifest {
  return {
    format: "sonvella-sync",
    version: 1,
    account,
    updatedAt: EPOCH,
    tracks: {},
    covers: {},
    playlists: {},
    found: {},
    pending: [],
    dirs: [],
    lastSync: null,
  };
}

export const NOT_A_SYNC_FILE = "Not a Sonvella sync file";
export const NEWER_SYNC_FILE = "This sync file is from a newer version of Sonvella";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const isSize = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
const stringOr = <T>(value: unknown, fallback: T): string | T => (typeof value === "string" ? value : fallback);

/** The music folder a manifest or plan names; absent or unusable means "Music". */
export function musicFolderOf(value: unknown): string {
  return typeof value === "string" && isValidMusicFolder(value) ? value : DEFAULT_MUSIC_FOLDER;
}

function readEntries<T>(value: unknown, read: (entry: Json) => T | null): Record<string, T> {
  const kept: Record<string, T> = {};
  if (!isObject(value)) return kept;
  for (const [key, entry] of Object.entries(value)) {
    if (!isObject(entry)) continue;
    const valid = read(entry);
    if (valid) kept[key] = valid;
  }
  return kept;
}

function readProblems(value: unknown): SyncProblem[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).flatMap((item) => {
    if (typeof item.path !== "string" || typeof item.message !== "string") return [];
    const problem: SyncProblem = { path: item.path, message: item.message };
    if (typeof item.reason === "string") problem.reason = item.reason;
    return [problem];
  });
}

export function readRunResult(value: unknown): SyncRunResult | null {
  if (!isObject(value) || typeof value.at !== "string") return null;
  const count = (name: string) => (isSize(value[name]) ? (value[name] as number) : 0);
  const result: SyncRunResult = {
    at: value.at,
    copied: count("copied"),
    replaced: count("replaced"),
    removed: count("removed"),
    unchanged: count("unchanged"),
    bytes: count("bytes"),
    skipped: readProblems(value.skipped),
    failed: readProblems(value.failed),
    stopped: value.stopped === true,
    error: stringOr(value.error, null),
    errorCode: stringOr(value.errorCode, null),
    needed: isSize(value.needed) ? value.needed : null,
  };
  if (typeof value.startedAt === "string") result.startedAt = value.startedAt;
  return result;
}

/** Reads sync.json; entries that don't validate are dropped rather than failing the whole file. */
export function readManifest(text: string): SyncManifest {
  const value: unknown = JSON.parse(text);
  if (!isObject(value) || value.format !== "sonvella-sync") throw new Error(NOT_A_SYNC_FILE);
  if (value.version !== 1) throw new Error(NEWER_SYNC_FILE);
  const music = musicFolderOf(value.musicFolder);
  const owned = (entry: Json) => typeof entry.path === "string" && isOwnedKindPath(entry.path, music);
  const manifest = emptyManifest(stringOr(value.account, null));
  if (typeof value.cardId === "string") manifest.cardId = value.cardId;
  if (typeof value.player === "string") manifest.player = value.player;
  if (music !== DEFAULT_MUSIC_FOLDER) manifest.musicFolder = music;
  manifest.updatedAt = stringOr(value.updatedAt, EPOCH);
  manifest.tracks = readEntries(value.tracks, (entry) =>
    owned(entry) && typeof entry.sha256 === "string" && typeof entry.variant === "string" && isSize(entry.size)
      ? { path: entry.path as string, sha256: entry.sha256, variant: entry.variant, size: entry.size }
      : null,
  );
  const fileEntry = (entry: Json): SyncFileEntry | null =>
    owned(entry) && typeof entry.version === "string" && isSize(entry.size)
      ? { path: entry.path as string, version: entry.version, size: entry.size }
      : null;
  manifest.covers = readEntries(value.covers, fileEntry);
  manifest.playlists = readEntries(value.playlists, fileEntry);
  manifest.found = readEntries(value.found, (entry) =>
    typeof entry.path === "string" && isSafeRelativePath(entry.path) && isSize(entry.size)
      ? { path: entry.path, size: entry.size }
      : null,
  );
  const strings = (list: unknown) => (Array.isArray(list) ? list.filter((item): item is string => typeof item === "string") : []);
  manifest.pending = strings(value.pending).filter((path) => isOwnedKindPath(path, music));
  manifest.dirs = strings(value.dirs).filter((path) => isMusicPath(path, music));
  manifest.lastSync = readRunResult(value.lastSync);
  return manifest;
}

/** One blank of indentation per level and a final line feed; "Music" is the default, left out. */
export function writeManifest(manifest: SyncManifest): string {
  const copy: Partial<SyncManifest> = { ...manifest };
  if (copy.musicFolder === undefined || copy.musicFolder === DEFAULT_MUSIC_FOLDER) delete copy.musicFolder;
  return JSON.stringify(copy, null, 1) + "\n";
}

/** The sum of every size the manifest records: what the sync's own files take on the card. */
export function recordedBytes(manifest: SyncManifest | null): number {
  if (!manifest) return 0;
  let sum = 0;
  for (const kind of ["tracks", "covers", "playlists"] as const) {
    for (const entry of Object.values(manifest[kind])) sum += entry.size;
  }
  return sum;
}

// --- The scan cache and the player marker -------------------------------------------------------

function readTags(value: unknown): CardTags | null {
  if (!isObject(value)) return null;
  const text = (name: string) => stringOr(value[name], null);
  const number = (name: string) => (typeof value[name] === "number" && Number.isFinite(value[name]) ? (value[name] as number) : null);
  return {
    title: text("title"),
    artist: text("artist"),
    album: text("album"),
    albumArtist: text("albumArtist"),
    trackNo: number("trackNo"),
    discNo: number("discNo"),
    duration: number("duration"),
    sonvella: typeof value.sonvella === "boolean" ? value.sonvella : null,
  };
}

export function readScanCache(text: string | null): ScanCache {
  const cache: ScanCache = new Map();
  if (text === null) return cache;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return cache;
  }
  if (!isObject(value) || value.version !== 1 || !isObject(value.files)) return cache;
  for (const [path, entry] of Object.entries(value.files)) {
    if (isObject(entry) && isSize(entry.size)) cache.set(path, { size: entry.size, tags: readTags(entry.tags) });
  }
  return cache;
}

export function writeScanCache(cache: ScanCache): string {
  return JSON.stringify({ version: 1, files: Object.fromEntries(cache) }) + "\n";
}

/** The marker's `music_folder`, or null when it is missing, unreadable or of another format. */
export async function readPlayerMarker(card: { readText(path: string): Promise<string | null> }): Promise<string | null> {
  try {
    const text = await card.readText(PLAYER_MARKER_PATH);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return isObject(value) && value.format === "sonvella-player" && typeof value.music_folder === "string" ? value.music_folder : null;
  } catch {
    return null;
  }
}
