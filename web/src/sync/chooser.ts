// What the Sync page's chooser lists: the account's albums, artists and playlists in the Kestle as
// entries with a detail line, the filter over them, and the line that says what fits on the card.
import { api } from "../api/methods";
import { countLabel, formatSize } from "../services/format";
import type { CardRoom } from "./plan";
import type { PlayerItem } from "./players";

export type ChooserKind = PlayerItem["kind"];
export interface ChooserEntry {
  kind: ChooserKind;
  id: string;
  name: string;
  detail: string;
}

/** The most entries listed at once; a filter finds the rest. */
export const CHOOSER_LIMIT = 300;

const list = (answer: unknown, member: string): Record<string, unknown>[] => {
  const entries = (answer as Record<string, unknown> | null)?.[member];
  return Array.isArray(entries) ? entries.filter((entry) => entry && typeof entry.id === "string") : [];
};
const text = (value: unknown) => (typeof value === "string" ? value : "");
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The entries of one kind: albums sorted by artist (detail artist and year), artists (their albums), playlists (their tracks). */
export async function chooserEntries(kind: ChooserKind): Promise<ChooserEntry[]> {
  if (kind === "album")
    return list(await api.albums("artist", "all", null, "kestle"), "albums").map((album) => ({
      kind,
      id: album.id as string,
      name: text(album.name),
      detail: [text(album.artist), album.year ? String(album.year) : ""].filter(Boolean).join(" · "),
    }));
  if (kind === "artist")
    return list(await api.artists("all", "name", "kestle"), "artists").map((artist) => ({
      kind,
      id: artist.id as string,
      name: text(artist.name),
      detail: countLabel(count(artist.albumCount), "album"),
    }));
  if (kind === "playlist")
    return list(await api.playlists(), "playlists").map((playlist) => ({
      kind,
      id: playlist.id as string,
      name: text(playlist.name),
      detail: countLabel(count(playlist.songCount), "track"),
    }));
  return [];
}

/** The entries whose title or detail holds `filter` in any letter case: the first 300, and how many there are. */
export function chooserList(entries: ChooserEntry[], filter: string): { shown: ChooserEntry[]; total: number } {
  const wanted = filter.trim().toLowerCase();
  const kept = wanted ? entries.filter((entry) => entry.name.toLowerCase().includes(wanted) || entry.detail.toLowerCase().includes(wanted)) : entries;
  return { shown: kept.slice(0, CHOOSER_LIMIT), total: kept.length };
}

/** What fits on the card for a player set to fill it, from the fitted plan. */
export function fitText(room: CardRoom | null | undefined): string {
  const fill = room?.fill;
  if (!fill) return "Plug in the card to see what fits.";
  if (fill.leftOut > 0) return `${countLabel(fill.tracks, "song")} fit, ${countLabel(fill.leftOut, "song")} left off (${formatSize(fill.leftOutBytes)}).`;
  return `All ${countLabel(fill.tracks, "song")} fit.`;
}

/** The totals line of a player that fills the card: its songs and bytes, and how many are left off. */
export function fillTotalsLine(room: CardRoom | null | undefined): string | null {
  const fill = room?.fill;
  if (!fill) return null;
  const parts = [countLabel(fill.tracks, "song"), formatSize(fill.bytes)];
  if (fill.leftOut > 0) parts.push(`${fill.leftOut.toLocaleString("en-US")} left off`);
  return parts.join(" · ");
}
