// Players as the service keeps them, the table of player models with their default settings, and
// the words the Sync page uses for their options.

export type AudioOption = "device-safe" | "original" | "mp3-320" | "aac-256";
export type PlaylistFormat = "root-m3u8" | "relative" | "root-absolute" | "music-m3u8";
export type AutoSync = "off" | "ask" | "auto";
export type PlayerMusic = "none" | "everything" | "favorites" | "choose" | "fit";

export interface PlayerItem {
  kind: "album" | "artist" | "playlist" | "track";
  id: string;
  name?: string;
  detail?: string;
}
export interface SyncRunRecord {
  id?: string;
  startedAt: string;
  endedAt: string;
  trigger: "manual" | "auto";
  copied: number;
  replaced: number;
  removed: number;
  unchanged: number;
  bytes: number;
  skipped: { path: string; message: string; reason?: string }[];
  failed: { path: string; message: string; reason?: string }[];
  stopped: boolean;
  error: string | null;
  errorCode: string | null;
  needed: number | null;
  failedCount?: number;
  skippedCount?: number;
}
export interface SyncPlayer {
  id: string;
  name: string;
  model: string;
  image: "model" | "photo";
  photoVersion: number | null;
  options: { audio: AudioOption; covers: boolean; playlists: boolean; playlistFormat: PlaylistFormat; musicFolder: string };
  autoSync: AutoSync;
  music: PlayerMusic;
  favorites: boolean;
  items: PlayerItem[];
  setIds: string[];
  cardId: string;
  lastRun: SyncRunRecord | null;
  createdAt: string;
}

export type PlayerType = "card" | "android" | "rockbox";
export interface PlayerModel {
  key: string;
  label: string;
  type: PlayerType;
  brand?: string;
  audio: AudioOption;
  playlists: boolean;
  playlistFormat: PlaylistFormat;
  note?: string;
}

export const AUDIO_LABELS: Record<AudioOption, { label: string; description: string }> = {
  "device-safe": {
    label: "Every sample kept, converted only when needed",
    description: "Original quality. ALAC and AIFF become FLAC, still keeping every sample.",
  },
  original: { label: "Originals as uploaded", description: "Every file copies in original quality." },
  "mp3-320": { label: "MP3 320 kbps", description: "Music that keeps every sample becomes MP3 320. Other files copy as they are." },
  "aac-256": { label: "AAC 256 kbps (.aac, no tags)", description: "Music that keeps every sample becomes AAC 256. MP3, AAC and OGG copy as they are." },
};

export const PLAYER_TYPES: Record<PlayerType, { label: string; description: string; audio: AudioOption; note?: string }> = {
  card: { label: "Memory card player", description: "Shows up as a drive, like most small players.", audio: "device-safe" },
  android: {
    label: "Android music player",
    description: "FiiO, HiBy, Sony NW-A and others.",
    audio: "original",
    note: "Android players aren’t a drive over USB. Sync their memory card in a card reader, or use a Subsonic app on the player.",
  },
  rockbox: { label: "iPod with Rockbox", description: "Any iPod running Rockbox.", audio: "original", note: "iPods on Apple’s own software can’t sync yet." },
};

const branded = (
  key: string,
  brand: string,
  model: string,
  type: PlayerType,
  audio: AudioOption | null,
  playlists: PlaylistFormat | "off",
  note?: string,
): PlayerModel => ({
  key,
  label: `${brand} ${model}`,
  brand,
  type,
  audio: audio ?? PLAYER_TYPES[type].audio,
  playlists: playlists !== "off",
  playlistFormat: playlists === "off" ? "relative" : playlists,
  note,
});

const NO_PLAYLISTS = "It doesn’t read playlist files.";
const SANDISK = "It plays FLAC up to 16-bit, so hi-res files may not play.";
const SONY_APP = "Sony’s music app doesn’t play OGG.";

export const playerModels: PlayerModel[] = [
  { key: "flac", label: "Memory card player, plays FLAC", type: "card", audio: "device-safe", playlists: true, playlistFormat: "relative" },
  { key: "generic", label: "Memory card player, no FLAC", type: "card", audio: "mp3-320", playlists: true, playlistFormat: "relative" },
  { key: "android", label: "Android music player", type: "android", audio: "original", playlists: true, playlistFormat: "relative" },
  { key: "rockbox", label: "iPod with Rockbox", type: "rockbox", audio: "original", playlists: true, playlistFormat: "relative" },
  branded("fiio-echo-mini", "FiiO", "Snowsky Echo Mini", "card", "device-safe", "off", NO_PLAYLISTS),
  branded("fiio-jm21", "FiiO", "JM21", "android", null, "relative"),
  branded("fiio-m11s", "FiiO", "M11S", "android", null, "relative"),
  branded("fiio-m23", "FiiO", "M23", "android", null, "relative"),
  branded("hifiwalker-h2", "HiFi Walker", "H2", "card", "device-safe", "root-m3u8", "Playlists go at the card’s top level, as HiFi Walker’s guide says."),
  branded("hiby-r1", "HiBy", "R1", "card", "original", "relative", "Set its USB mode to storage first."),
  branded("hiby-r4", "HiBy", "R4", "android", null, "relative"),
  branded("hiby-r6-iii", "HiBy", "R6 III", "android", null, "relative"),
  branded("ibasso-dx180", "iBasso", "DX180", "android", null, "relative"),
  branded("innioasis-y1", "Innioasis", "Y1", "card", "device-safe", "relative", "Turn on USB storage on the player first."),
  branded("sandisk-clip-jam", "SanDisk", "Clip Jam", "card", "device-safe", "off", SANDISK),
  branded("sandisk-clip-sport-plus", "SanDisk", "Clip Sport Plus", "card", "device-safe", "off", SANDISK),
  branded("shanling-m0-pro", "Shanling", "M0 Pro", "card", "device-safe", "off", "Set USB Mode to USB Storage first."),
  branded("shanling-m1-plus", "Shanling", "M1 Plus", "card", "device-safe", "relative", "Choose USB Storage in its quick menu first."),
  branded("sony-nw-a306", "Sony", "NW-A306", "android", null, "relative", SONY_APP),
  branded("sony-nw-e394", "Sony", "NW-E394", "card", "mp3-320", "off", "It doesn’t play OGG, and it only shows playlists made in Sony’s Music Center."),
  branded("sony-nw-zx707", "Sony", "NW-ZX707", "android", null, "relative", SONY_APP),
  branded("surfans-f20", "Surfans", "F20", "card", "device-safe", "off", NO_PLAYLISTS),
  branded("surfans-f28", "Surfans", "F28", "card", "device-safe", "relative", "Set it to USB storage mode first."),
];

/** What a model's owner reads about it: its audio's description (and its note), or Rockbox's own line. */
export function modelDescription(key: string): string {
  const model = modelOf(key);
  if (model.key === "rockbox") return "Rockbox plays everything, so every file copies in original quality.";
  const audio = AUDIO_LABELS[model.audio].description;
  return model.brand && model.note ? `${audio} ${model.note}` : audio;
}

export const modelOf = (key: string): PlayerModel => playerModels.find((model) => model.key === key) ?? playerModels[0];

/** A model's default options, sent whole when the user picks another model. */
export function modelOptions(key: string): Pick<SyncPlayer["options"], "audio" | "covers" | "playlists" | "playlistFormat"> {
  const model = modelOf(key);
  return { audio: model.audio, covers: true, playlists: model.playlists, playlistFormat: model.playlistFormat };
}

/**
 * The name a new player gets when none is typed: the label of the model chosen from the list, else
 * "iPod" for an iPod with Rockbox, else "My player".
 */
export const defaultPlayerName = (listed: string, type: PlayerType) => (listed ? modelOf(listed).label : type === "rockbox" ? "iPod" : "My player");

/** The model of a new player: the one chosen from the list, else its kind's (a memory card player by whether it plays FLAC). */
export const newPlayerModel = (listed: string, type: PlayerType, flac: "flac" | "generic") => (listed ? listed : type === "card" ? flac : type);

export const PLAYLIST_FORMATS: { value: PlaylistFormat; label: string; example: string }[] = [
  { value: "root-m3u8", label: "At the card’s top level (.m3u8)", example: "Drive.m3u8 → Music/Artist/…" },
  { value: "relative", label: "In a Playlists folder, relative paths", example: "Playlists/Drive.m3u → ../Music/…" },
  { value: "root-absolute", label: "In a Playlists folder, paths from the card’s top", example: "Playlists/Drive.m3u → /Music/…" },
  { value: "music-m3u8", label: "In the Music folder (.m3u8)", example: "Music/Drive.m3u8 → Artist/…" },
];

export const MUSIC_CHOICES: { value: Exclude<PlayerMusic, "none">; label: string }[] = [
  { value: "everything", label: "Everything" },
  { value: "favorites", label: "Favorites" },
  { value: "choose", label: "Choose music" },
  { value: "fit", label: "Fill the card" },
];

export const AUTO_SYNC_CHOICES: { value: AutoSync; label: string; note: string }[] = [
  { value: "off", label: "Off", note: "Sync only when you click Sync." },
  { value: "ask", label: "Ask me", note: "When the card is plugged in and something changed, Sonvella asks." },
  { value: "auto", label: "Automatically", note: "When the card is plugged in, Sonvella syncs by itself." },
];

export const MUSIC_FOLDER_REFUSED = "Use one plain folder name, like Music, or leave it empty.";
