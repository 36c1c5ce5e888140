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
