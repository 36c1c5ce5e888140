// The page's records as an own server's answers become them: the local sort orders, the album
// quality badge over its tracks, the genre listing, and synced lyrics in LRC form.
import type { Album, Artist, Genre, LyricLine, Lyrics, Track } from "../api/types";
import { audioMimeTypes, qualityLabel } from "../formats/formats";

const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });
export const compareText = (a: string, b: string) => collator.compare(a ?? "", b ?? "");

/** Files that keep every sample, by extension. */
export const LOSSLESS_SUFFIXES = new Set(["flac", "alac", "wav", "aiff", "aif", "aifc", "ape", "wv", "dsf", "dff"]);

export function contentTypeFor(suffix: string): string {
  return Object.prototype.hasOwnProperty.call(audioMimeTypes, suffix) ? audioMimeTypes[suffix] : "application/octet-stream";
}

function stable<T>(items: T[], compare: (a: T, b: T) => number): T[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => compare(a.item, b.item) || a.index - b.index)
    .map((entry) => entry.item);
}

export function sortAlbums(albums: Album[], sort: string): Album[] {
  const byName = (a: Album, b: Album) => compareText(a.name, b.name);
  switch (sort) {
    case "recent":
      return stable(albums, (a, b) => (Date.parse(b.createdAt) || 0) - (Date.parse(a.createdAt) || 0) || byName(a, b));
    case "artist":
      return stable(albums, (a, b) => compareText(a.artist, b.artist) || (a.year ?? 0) - (b.year ?? 0) || byName(a, b));
    case "year":
      return stable(albums, (a, b) => (b.year ?? -1) - (a.year ?? -1) || byName(a, b));
    case "genre":
      return stable(
        albums,
        (a, b) =>
          Number(!a.genre) - Number(!b.genre) ||
          compareText(a.genre, b.genre) ||
          compareText(a.artist, b.artist) ||
          byName(a, b),
      );
    default:
      return stable(albums, byName);
  }
}

const albumOrder = (a: Track, b: Track) =>
  compareText(a.album, b.album) || (a.discNo ?? 0) - (b.discNo ?? 0) || (a.trackNo ?? 0) - (b.trackNo ?? 0);

export function sortTracks(tracks: Track[], sort: string): Track[] {
  switch (sort) {
    case "name":
      return stable(tracks, (a, b) => compareText(a.title, b.title));
    case "artist":
      return stable(tracks, (a, b) => compareText(a.artist, b.artist) || albumOrder(a, b));
    case "album":
      return stable(tracks, albumOrder);
    case "genre":
      return stable(
        tracks,
        (a, b) =>
          Number(!a.genre) - Number(!b.genre) || compareText(a.genre, b.genre) || compareText(a.artist, b.artist) || albumOrder(a, b),
      );
    default:
      return tracks;
  }
}

/** Tracks in disc order (missing disc 1), then track order (missing track numbers last). */
export function sortAlbumTracks(tracks: Track[]): Track[] {
  return stable(tracks, (a, b) => (a.discNo ?? 1) - (b.discNo ?? 1) || (a.trackNo ?? Infinity) - (b.trackNo ?? Infinity));
}

/** The album's badge: "" without tracks, "Mixed" for mixed files, else the best common quality. */
export function albumBadge(tracks: Track[]): { badge: string; sonvella: boolean } {
  if (tracks.length === 0) return { badge: "", sonvella: false };
  const suffixOf = (t: Track) => (t.suffix.toLowerCase() === "mp4" ? "m4a" : t.suffix.toLowerCase());
  const suffix = suffixOf(tracks[0]);
  const sonvella = tracks[0].sonvella;
  if (tracks.some((t) => suffixOf(t) !== suffix || t.sonvella !== sonvella)) return { badge: "Mixed", sonvella: false };
  const highest = (pick: (t: Track) => number | null) => Math.max(0, ...tracks.map((t) => pick(t) ?? 0)) || null;
  return {
    badge: qualityLabel({
      suffix,
      sonvella,
      bitDepth: highest((t) => t.bitDepth),
      sampleRate: highest((t) => t.sampleRate),
      bitRate: highest((t) => t.bitRate),
    }),
    sonvella,
  };
}

/** Albums per non-empty genre, sorted by name. */
export function genresOf(albums: Album[]): Genre[] {
  const counts = new Map<string, number>();
  for (const album of albums) if (album.genre) counts.set(album.genre, (counts.get(album.genre) ?? 0) + 1);
  return [...counts.entries()].map(([name, albumCount]) => ({ name, albumCount })).sort((a, b) => compareText(a.name, b.name));
}

export function artistsWithGenre(artists: Artist[], albums: Album[], genre: string): Artist[] {
  const ids = new Set(albums.filter((album) => album.genre === genre).map((album) => album.artistId));
  return artists.filter((artist) => ids.has(artist.id));
}

/** "[mm:ss.xx]" for a time in milliseconds. */
export function lrcTag(timeMs: number): string {
  const hundredths = Math.floor(timeMs / 10);
  const minutes = Math.floor(hundredths / 6000);
  const seconds = Math.floor((hundredths % 6000) / 100);
  const rest = hundredths % 100;
  const two = (n: number) => String(n).padStart(2, "0");
  return `[${two(minutes)}:${two(seconds)}.${two(rest)}]`;
}

export const NO_LYRICS: Lyrics = { status: "none", source: null, synced: null, lrc: null, plain: null, instrumental: false };

/** Lyrics from lines; synced when times are given. Empty text is "none". */
export function lyricsRecord(lines: { text: string; timeMs?: number }[], synced: boolean): Lyrics {
  const texts = lines.map((line) => line.text.replace(/\r\n?/g, "\n"));
  const plain = texts.join("\n").trim();
  if (plain === "") return NO_LYRICS;
  let syncedLines: LyricLine[] | null = null;
  let lrc: string | null = null;
  if (synced) {
    syncedLines = lines
      .map((line, index) => ({ timeMs: line.timeMs ?? 0, text: texts[index] }))
      .sort((a, b) => a.timeMs - b.timeMs);
    lrc = syncedLines.map((line) => lrcTag(line.timeMs) + line.text).join("\n");
  }
  return { status: "ready", source: null, synced: syncedLines, lrc, plain, instrumental: false };
}

export function emptyTrack(id: string): Track {
  return {
    id,
    title: "",
    artist: "",
    albumId: "",
    album: "",
    albumArtist: "",
    artistId: "",
    trackNo: null,
    discNo: null,
    year: null,
    genre: "",
    duration: 0,
    suffix: "",
    contentType: "application/octet-stream",
    badge: "",
    sonvella: false,
    bitRate: null,
    bitDepth: null,
    sampleRate: null,
    size: null,
    convertedFrom: null,
    hasArt: false,
    artVersion: 0,
    artId: "",
    starred: false,
    owner: null,
    canDownload: true,
  };
}

/** Splits ids into chunks of 100, the most an own server takes in one call. */
export function chunks<T>(items: T[], size = 100): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}
