// What the artist page makes of the artist's public information: the facts line, the links it may
// show, and whether a picture address may be shown at all (images come only from this origin).
import { outsideLink } from "../services/outside_links";

export const LINK_TYPES: [string, string][] = [
  ["official", "Website"],
  ["bandcamp", "Bandcamp"],
  ["apple-music", "Apple Music"],
  ["spotify", "Spotify"],
  ["tidal", "TIDAL"],
  ["deezer", "Deezer"],
  ["soundcloud", "SoundCloud"],
  ["youtube", "YouTube"],
  ["instagram", "Instagram"],
  ["tiktok", "TikTok"],
  ["facebook", "Facebook"],
  ["twitter", "X"],
  ["wikipedia", "Wikipedia"],
  ["allmusic", "AllMusic"],
  ["discogs", "Discogs"],
  ["lastfm", "Last.fm"],
  ["musicbrainz", "MusicBrainz"],
];

/** Known link types with web addresses, the first of each type, in the order shown. */
export function shownLinks(links: unknown): { type: string; label: string; url: string }[] {
  if (!Array.isArray(links)) return [];
  const shown: { type: string; label: string; url: string }[] = [];
  for (const [type, label] of LINK_TYPES) {
    for (const link of links) {
      if (!link || typeof link !== "object" || (link as { type?: unknown }).type !== type) continue;
      const url = outsideLink((link as { url?: unknown }).url);
      if (!url) continue;
      shown.push({ type, label, url });
      break;
    }
  }
  return shown;
}

/** "Active since 1994" for a four-digit year, else the text as given. */
export function activeYearsText(value: unknown): string {
  if (typeof value === "number" && Number.isInteger(value)) value = String(value);
  if (typeof value !== "string" || value.trim() === "") return "";
  const text = value.trim();
  return /^\d{4}$/.test(text) ? `Active since ${text}` : text;
}

export function artistFactsLine(info: { country?: unknown; activeYears?: unknown } | undefined): string {
  if (!info) return "";
  const country = typeof info.country === "string" ? info.country.trim() : "";
  return [country, activeYearsText(info.activeYears)].filter(Boolean).join(" · ");
}

/** The first letter or digit, upper case; "?" when there is none. */
export function initialOf(name: string): string {
  const match = /[\p{L}\p{N}]/u.exec(name);
  return match ? match[0].toUpperCase() : "?";
}

/** A discover album as the "Music you don't have" part reads it. */
export interface CatalogAlbum {
  mbid: string;
  type?: string | null;
  secondaryTypes?: string[] | null;
  releaseDate?: string | null;
  year?: number | null;
  inLibrary?: unknown;
}

/** "2021-05-03", "2021" or the year: dates of one form sort by their text, a longer one first. */
function releasedKey(album: CatalogAlbum): string {
  return album.releaseDate || (album.year ? String(album.year) : "");
}

/**
 * The artist's albums and EPs without secondary types that the library doesn't hold, as "Albums"
 * and "EPs", each newest first (undated last); groups left empty are dropped.
 */
export function missingAlbumGroups<T extends CatalogAlbum>(albums: readonly T[]): { title: string; albums: T[] }[] {
  const missing = albums.filter((album) => !album.inLibrary && !(album.secondaryTypes && album.secondaryTypes.length > 0));
  const newestFirst = (list: T[]) =>
    list
      .map((album, index) => ({ album, index, key: releasedKey(album) }))
      .sort((a, b) => (a.key === b.key ? a.index - b.index : a.key < b.key ? 1 : -1))
      .map(({ album }) => album);
  return [
    { title: "Albums", albums: newestFirst(missing.filter((album) => (album.type ?? "Album") === "Album")) },
    { title: "EPs", albums: newestFirst(missing.filter((album) => album.type === "EP")) },
  ].filter((group) => group.albums.length > 0);
}

/**
 * The id the service knows the artist by, or null when it can't know the artist: a Kestle artist
 * is its own; one of this computer (a local id the service never saw) borrows the artist id of an
 * album of its that is in the Kestle. Radio and the artist's information are asked only with it.
 */
export function serviceArtistId(
  artist: { id: string; place?: string },
  albums: { location?: string | null; artistId?: unknown }[],
): string | null {
  if (artist.place !== "computer") return artist.id;
  for (const album of albums) {
    if (album.location !== "computer" && typeof album.artistId === "string" && album.artistId !== "") return album.artistId;
  }
  return null;
}

/**
 * A Kestle album that one of the artist's albums here is linked to. The merged listing leaves a
 * fully linked Kestle album out (its copy here stands for it), so when every Kestle album of the
 * artist is linked, this is the only way left to the Kestle artist: through that album's record.
 */
export function linkedServiceAlbumId(artist: { place?: string }, albums: { location?: string | null; onlineAlbumId?: unknown }[]): string | null {
  if (artist.place !== "computer") return null;
  for (const album of albums) {
    if (album.location === "computer" && typeof album.onlineAlbumId === "string" && album.onlineAlbumId !== "") return album.onlineAlbumId;
  }
  return null;
}
