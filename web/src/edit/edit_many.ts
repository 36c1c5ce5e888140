// The "edit many" form's rules: what each field shows over several items, its errors, and the
// changes per album and per song that the batch then makes. No React here.
import { countLabel } from "../services/format";
import { EditLimits, tagChanges, tagDisplay, tagField, tagText, type Errors, type PendingTags } from "./tag_fields";

export interface ManyAlbum {
  id: string;
  name: string;
  artist?: string | null;
  year?: number | null;
  genre?: string | null;
  location?: string | null;
  place?: string | null;
  /** The album's extra tags (of its first track that has any, or of its first picked song). */
  extra?: Record<string, unknown> | null;
}

export interface ManySong {
  id: string;
  title: string;
  artist?: string | null;
  discNo?: number | null;
  albumId: string;
  album?: string | null;
  location?: string | null;
  place?: string | null;
  extra?: Record<string, unknown> | null;
}

/** What the user typed per field; untouched fields are absent. */
export interface ManyTyped {
  artist?: string;
  discNo?: string;
  albumArtist?: string;
  year?: string;
  genre?: string;
  songTags: PendingTags;
  albumTags: PendingTags;
}

/** The value every item shares, or undefined when they differ. */
export function shared<T>(items: readonly T[], read: (item: T) => string): string | undefined {
  const values = new Set(items.map(read));
  return values.size === 1 ? [...values][0] : values.size === 0 ? "" : undefined;
}

const text = (value: unknown) => (value === null || value === undefined ? "" : String(value));

export function manyErrors(typed: ManyTyped): Errors {
  const errors: Errors = {};
  if (typed.artist !== undefined && typed.artist.trim() === "") errors.artist = "Type a name";
  if (typed.albumArtist !== undefined && typed.albumArtist.trim() === "") errors.albumArtist = "Type a name";
  const year = typed.year?.trim();
  if (year && (!/^\d{4}$/.test(year) || Number(year) < EditLimits.yearMin)) errors.year = "A year like 1999";
  const disc = typed.discNo?.trim();
  if (disc && (!/^\d+$/.test(disc) || Number(disc) < 1 || Number(disc) > EditLimits.numberMax)) errors.discNo = "A number like 1";
  for (const [key, value] of Object.entries({ ...typed.songTags, ...typed.albumTags })) {
    const trimmed = value.trim();
    if (tagField(key)?.kind === "year" && trimmed && (!/^\d{4}$/.test(trimmed) || Number(trimmed) < EditLimits.yearMin)) errors[key] = "A year like 1959";
  }
  return errors;
}

export interface ManyLine {
  label: string;
  from: string;
  to: string;
}

export interface AlbumChange {
  album: ManyAlbum;
  changes: Record<string, unknown>;
  lines: ManyLine[];
}

export interface SongChange {
  song: ManySong;
  changes: Record<string, unknown>;
  lines: ManyLine[];
}

function tagLines(changes: Record<string, unknown>, base: Record<string, unknown> | null | undefined): ManyLine[] {
  return Object.entries(changes).map(([key, value]) => ({
    label: tagField(key)?.label ?? key,
    from: tagDisplay(key, base?.[key]),
    to: tagDisplay(key, value),
  }));
}

const none = (value: string) => (value === "" ? "None" : value);

export function albumManyChanges(albums: readonly ManyAlbum[], typed: ManyTyped): AlbumChange[] {
  const result: AlbumChange[] = [];
  for (const album of albums) {
    const changes: Record<string, unknown> = {};
    const lines: ManyLine[] = [];
    const artist = typed.albumArtist?.trim();
    if (artist && artist !== (album.artist ?? "")) {
      changes.albumArtist = artist;
      lines.push({ label: "Album artist", from: none(text(album.artist)), to: artist });
    }
    if (typed.year !== undefined) {
      const year = typed.year.trim() === "" ? null : Number(typed.year.trim());
      if (year !== (album.year ?? null)) {
        changes.year = year;
        lines.push({ label: "Year", from: none(text(album.year)), to: none(text(year)) });
      }
    }
    if (typed.genre !== undefined) {
      const genre = typed.genre.trim().slice(0, EditLimits.genre) || null;
      if (genre !== (album.genre ?? null)) {
        changes.genre = genre;
        lines.push({ label: "Genre", from: none(text(album.genre)), to: none(text(genre)) });
      }
    }
    const tags = tagChanges(typed.albumTags, album.extra);
    if (Object.keys(tags).length > 0) {
      changes.tags = tags;
      lines.push(...tagLines(tags, album.extra));
    }
    if (lines.length > 0) result.push({ album, changes, lines });
  }
  return result;
}

export function songManyChanges(songs: readonly ManySong[], typed: ManyTyped): SongChange[] {
  const result: SongChange[] = [];
  for (const song of songs) {
    const changes: Record<string, unknown> = {};
    const lines: ManyLine[] = [];
    const artist = typed.artist?.trim();
    if (artist && artist !== (song.artist ?? "")) {
      changes.artist = artist;
      lines.push({ label: "Artist", from: none(text(song.artist)), to: artist });
    }
    if (typed.discNo !== undefined) {
      const disc = typed.discNo.trim() === "" ? null : Number(typed.discNo.trim());
      if (disc !== (song.discNo ?? null)) {
        changes.discNo = disc;
        lines.push({ label: "Disc", from: none(text(song.discNo)), to: none(text(disc)) });
      }
    }
    const tags = tagChanges(typed.songTags, song.extra);
    if (Object.keys(tags).length > 0) {
      changes.tags = tags;
      lines.push(...tagLines(tags, song.extra));
    }
    if (lines.length > 0) result.push({ song, changes, lines });
  }
  return result;
}

/** "{n albums} and {m songs} will change", or "Nothing changed yet". */
export function changeSummary(albums: number, songs: number): string {
  const parts = [albums > 0 ? countLabel(albums, "album") : "", songs > 0 ? countLabel(songs, "song") : ""].filter(Boolean);
  return parts.length === 0 ? "Nothing changed yet" : `${parts.join(" and ")} will change`;
}

export { tagText };
