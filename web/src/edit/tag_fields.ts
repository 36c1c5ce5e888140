// The one vocabulary of every screen that changes a song's or an album's details: the extra tags
// with their scope and kind, the limits every value keeps, the form checks, and the rules that
// turn a form into the smallest change request. Pure functions, no React.

export type TagScope = "song" | "album";
export type TagKind = "text" | "year" | "flag" | "releaseType";

export interface TagField {
  key: string;
  label: string;
  scope: TagScope;
  kind: TagKind;
  hint?: string;
}

/** The extra tags in display order. */
export const TAG_FIELDS: readonly TagField[] = [
  { key: "composer", label: "Composer", scope: "song", kind: "text" },
  { key: "conductor", label: "Conductor", scope: "song", kind: "text" },
  { key: "grouping", label: "Grouping", scope: "song", kind: "text", hint: "A work or set the song belongs to" },
  { key: "discSubtitle", label: "Disc subtitle", scope: "song", kind: "text", hint: "The name of its disc" },
  { key: "comment", label: "Comment", scope: "song", kind: "text" },
  { key: "artistSort", label: "Artist sort", scope: "song", kind: "text", hint: "Davis, Miles" },
  { key: "label", label: "Label", scope: "album", kind: "text" },
  { key: "catalogNumber", label: "Catalog number", scope: "album", kind: "text" },
  { key: "releaseType", label: "Release type", scope: "album", kind: "releaseType" },
  { key: "originalYear", label: "Original year", scope: "album", kind: "year", hint: "When it first came out" },
  { key: "compilation", label: "Compilation", scope: "album", kind: "flag", hint: "Songs by various artists" },
  { key: "albumSort", label: "Album sort", scope: "album", kind: "text" },
  { key: "albumArtistSort", label: "Album artist sort", scope: "album", kind: "text", hint: "Davis, Miles" },
];

/** The keys of each scope in the order the tag store uses. */
export const SONG_TAG_KEYS = ["composer", "conductor", "comment", "grouping", "discSubtitle", "artistSort"] as const;
export const ALBUM_TAG_KEYS = [
  "label",
  "catalogNumber",
  "releaseType",
  "compilation",
  "originalYear",
  "albumSort",
  "albumArtistSort",
] as const;

export const RELEASE_TYPES = ["album", "single", "ep", "compilation", "live", "soundtrack", "broadcast", "other"] as const;

export const EditLimits = {
  text: 500,
  genre: 100,
  yearMin: 1000,
  yearMax: 9999,
  numberMax: 999,
  artBytes: 26214400,
} as const;

const FIELDS_BY_KEY = new Map(TAG_FIELDS.map((field) => [field.key, field]));

export function tagField(key: string): TagField | undefined {
  return FIELDS_BY_KEY.get(key);
}

export function fieldsOfScope(scope: TagScope): TagField[] {
  return TAG_FIELDS.filter((field) => field.scope === scope);
}

export function releaseTypeLabel(value: string): string {
  if (value === "ep") return "EP";
  return value === "" ? value : value[0].toUpperCase() + value.slice(1);
}

// ---- Forms ------------------------------------------------------------------------------------

export interface TrackForm {
  id: string;
  title: string;
  artist: string;
  trackNo: string;
  discNo: string;
}

export interface AlbumForm {
  name: string;
  albumArtist: string;
  year: string;
  genre: string;
  tracks: TrackForm[];
}

/** The track record fields the forms read. */
export interface EditableTrack {
  id: string;
  title?: string | null;
  artist?: string | null;
  albumArtist?: string | null;
  albumId?: string;
  trackNo?: number | null;
  discNo?: number | null;
  duration?: number | null;
  extra?: Record<string, unknown> | null;
}

export interface AlbumDetail {
  album: {
    id: string;
    name?: string | null;
    artist?: string | null;
    year?: number | null;
    genre?: string | null;
    [key: string]: unknown;
  };
  tracks: EditableTrack[];
}

export type Errors = Record<string, string>;

const numberText = (value: number | null | undefined) => (value === null || value === undefined ? "" : String(value));

export function trackForm(track: EditableTrack): TrackForm {
  return {
    id: track.id,
    title: track.title ?? "",
    artist: track.artist ?? "",
    trackNo: numberText(track.trackNo),
    discNo: numberText(track.discNo),
  };
}

export function albumForm(detail: AlbumDetail): AlbumForm {
  return {
    name: detail.album.name ?? "",
    albumArtist: detail.album.artist ?? "",
    year: numberText(detail.album.year),
    genre: detail.album.genre ?? "",
    tracks: detail.tracks.map(trackForm),
  };
}

function checkText(errors: Errors, key: string, value: string, limit: number, required: boolean): void {
  const text = value.trim();
  if (required && text === "") errors[key] = "Can not be empty";
  else if (text.length > limit) errors[key] = `Use at most ${limit} characters`;
}

/** The typed number: null for empty, undefined when it isn't a whole number within min..max. */
export function parseNumber(value: string, min: number, max: number): number | null | undefined {
  const text = value.trim();
  if (text === "") return null;
  if (!/^\d+$/.test(text)) return undefined;
  const number = Number(text);
  return number >= min && number <= max ? number : undefined;
}

function checkNumber(errors: Errors, key: string, value: string, min: number, max: number): void {
  if (parseNumber(value, min, max) === undefined) errors[key] = `Use a number from ${min} to ${max}`;
}

export function validateTrackForm(form: TrackForm, errors: Errors = {}, prefix = ""): Errors {
  checkText(errors, `${prefix}title`, form.title, EditLimits.text, true);
  checkText(errors, `${prefix}artist`, form.artist, EditLimits.text, true);
  checkNumber(errors, `${prefix}trackNo`, form.trackNo, 1, EditLimits.numberMax);
  checkNumber(errors, `${prefix}discNo`, form.discNo, 1, EditLimits.numberMax);
  return errors;
}

export function validateAlbumForm(form: AlbumForm): Errors {
  const errors: Errors = {};
  checkText(errors, "name", form.name, EditLimits.text, true);
  checkText(errors, "albumArtist", form.albumArtist, EditLimits.text, true);
  checkNumber(errors, "year", form.year, EditLimits.yearMin, EditLimits.yearMax);
  checkText(errors, "genre", form.genre, EditLimits.genre, false);
  for (const track of form.tracks) validateTrackForm(track, errors, `${track.id}.`);
  return errors;
}

export type TrackEdit = { title?: string; artist?: string; trackNo?: number | null; discNo?: number | null };

/** The members of a track edit, or undefined when nothing changed. */
export function trackChanges(track: EditableTrack, form: TrackForm): TrackEdit | undefined {
  const edit: TrackEdit = {};
  if (form.title.trim() !== (track.title ?? "")) edit.title = form.title.trim();
  if (form.artist.trim() !== (track.artist ?? "")) edit.artist = form.artist.trim();
  for (const key of ["trackNo", "discNo"] as const) {
    const typed = parseNumber(form[key], 1, EditLimits.numberMax);
    if (typed !== undefined && typed !== (track[key] ?? null)) edit[key] = typed;
  }
  return Object.keys(edit).length > 0 ? edit : undefined;
}

export interface AlbumEdit {
  name?: string;
  albumArtist?: string;
  year?: number | null;
  genre?: string | null;
  tracks?: { id: string; trackNo?: number | null; discNo?: number | null }[];
  tags?: Record<string, unknown>;
}

export interface AlbumChangeSet {
  album?: AlbumEdit;
  /** The files the album edit rewrites. */
  albumTrackIds: string[];
  /** Title and artist changes, one edit request per track. */
  tracks: { id: string; input: TrackEdit }[];
}

export function albumChanges(detail: AlbumDetail, form: AlbumForm): AlbumChangeSet {
  const album: AlbumEdit = {};
  const stored = detail.album;
  if (form.name.trim() !== (stored.name ?? "")) album.name = form.name.trim();
  if (form.albumArtist.trim() !== (stored.artist ?? "")) album.albumArtist = form.albumArtist.trim();
  const year = parseNumber(form.year, EditLimits.yearMin, EditLimits.yearMax);
  if (year !== undefined && year !== (stored.year ?? null)) album.year = year;
  const genre = form.genre.trim() === "" ? null : form.genre.trim();
  if (genre !== (stored.genre ?? null)) album.genre = genre;
  const albumLevel = Object.keys(album).length > 0;

  const numbers: NonNullable<AlbumEdit["tracks"]> = [];
  const tracks: AlbumChangeSet["tracks"] = [];
  const byId = new Map(detail.tracks.map((track) => [track.id, track]));
  for (const row of form.tracks) {
    const track = byId.get(row.id);
    if (!track) continue;
    const change = trackChanges(track, row);
    if (!change) continue;
    const { title, artist, ...numberChange } = change;
    if (Object.keys(numberChange).length > 0) numbers.push({ id: row.id, ...numberChange });
    const words: TrackEdit = {};
    if (title !== undefined) words.title = title;
    if (artist !== undefined) words.artist = artist;
    if (Object.keys(words).length > 0) tracks.push({ id: row.id, input: words });
  }
  if (numbers.length > 0) album.tracks = numbers;
  const albumTrackIds = albumLevel ? detail.tracks.map((track) => track.id) : numbers.map((entry) => entry.id);
  return { album: Object.keys(album).length > 0 ? album : undefined, albumTrackIds, tracks };
}

// ---- Extra tags -------------------------------------------------------------------------------

/** Tag key -> what the user typed or picked; untouched keys are absent. */
export type PendingTags = Record<string, string>;

/** The string form of a stored value: empty when missing, "yes" or empty for a flag. */
export function tagText(key: string, value: unknown): string {
  if (value === null || value === undefined) return "";
  if (tagField(key)?.kind === "flag") return value === true ? "yes" : "";
  return String(value);
}

/** What changed between the pending values and the stored ones, ready for a request's `tags`. */
export function tagChanges(pending: PendingTags, base: Record<string, unknown> | null | undefined): Record<string, unknown> {
  const changes: Record<string, unknown> = {};
  for (const [key, typed] of Object.entries(pending)) {
    const field = tagField(key);
    if (!field) continue;
    const text = typed.trim();
    if (text === tagText(key, base?.[key])) continue;
    if (text === "") changes[key] = null;
    else if (field.kind === "year") changes[key] = Number(text);
    else if (field.kind === "flag") changes[key] = true;
    else changes[key] = text;
  }
  return changes;
}

export function tagErrors(pending: PendingTags): Errors {
  const errors: Errors = {};
  for (const [key, typed] of Object.entries(pending)) {
    if (tagField(key)?.kind !== "year") continue;
    const text = typed.trim();
    if (text !== "" && (!/^\d{4}$/.test(text) || Number(text) < EditLimits.yearMin)) errors[key] = "A year like 1959";
  }
  return errors;
}

/** The string form all the tracks share for a key, or undefined when they differ (mixed). */
export function sharedTagValue(extras: readonly (Record<string, unknown> | null | undefined)[], key: string): string | undefined {
  const texts = new Set(extras.map((extra) => tagText(key, extra?.[key])));
  if (texts.size > 1) return undefined;
  return texts.size === 1 ? [...texts][0] : "";
}

/** How many fields of a scope hold a value on any track (shared or mixed). */
export function setFieldCount(scope: TagScope, extras: readonly (Record<string, unknown> | null | undefined)[]): number {
  return fieldsOfScope(scope).filter((field) => extras.some((extra) => tagText(field.key, extra?.[field.key]) !== "")).length;
}

export function tagDisplay(key: string, value: unknown): string {
  if (tagField(key)?.kind === "flag") {
    if (value === null || value === undefined || value === "") return "None";
    return value === true || value === "yes" ? "Yes" : "No";
  }
  if (value === null || value === undefined || value === "") return "None";
  return String(value);
}

// ---- Cover images -----------------------------------------------------------------------------

const COVER_TYPES = ["image/jpeg", "image/png", "image/webp"];

/** Null when the file can be sent as a cover, else the sentence that says why not. */
export function checkCoverImage(file: { type: string; size: number }): string | null {
  if (!COVER_TYPES.includes(file.type)) return "Use a JPEG, PNG or WebP image.";
  if (file.size > EditLimits.artBytes) return "That image is too large. Use one under 25 MB.";
  if (file.size === 0) return "That file is empty.";
  return null;
}
