// The wall's albums: one list from the Kestle listing and the listing of every place, each album
// once (the Kestle copy preferred), and the filters the page applies itself.
import type { Owner } from "../api/types";
import type { AlbumLike } from "../library/menu_items";

/** An album as the listings give it, with the members the wall reads beyond the menu's. */
export interface ListedAlbum extends AlbumLike {
  year?: number | null;
  badge?: string;
  genre?: string | null;
  created?: string | null;
  createdAt?: string | null;
}

export interface WallItem {
  id: string;
  name: string;
  artist: string;
  artistId?: string;
  /** The cover's address without a size, or none. */
  art: string | null;
  year: number | null;
  format?: string;
  tracks: number;
  owner: Owner | null;
  starred: boolean;
  genre: string | null;
  created: number | null;
  /** The record as listed, for the album menu. */
  album: ListedAlbum;
}

export function wallItem(album: ListedAlbum): WallItem {
  const created = Date.parse(album.created ?? album.createdAt ?? "");
  return {
    id: album.id,
    name: album.name,
    artist: album.artist ?? "",
    artistId: album.artistId,
    art: album.hasArt === false ? null : `/api/art/${encodeURIComponent(album.id)}?v=${album.artVersion ?? 0}`,
    year: typeof album.year === "number" ? album.year : null,
    format: album.badge,
    tracks: album.trackCount ?? 0,
    owner: album.owner ?? null,
    starred: Boolean(album.starred),
    genre: album.genre ?? null,
    created: Number.isFinite(created) ? created : null,
    album,
  };
}

/**
 * Every album once: walking all albums in order, one on this computer with a Kestle copy in the
 * Kestle listing becomes that copy; the Kestle albums not met yet follow; repeats are dropped.
 */
export function mergeWallAlbums(kestle: readonly ListedAlbum[], all: readonly ListedAlbum[]): ListedAlbum[] {
  const online = new Map(kestle.map((album) => [album.id, album]));
  const seen = new Set<string>();
  const merged: ListedAlbum[] = [];
  const add = (album: ListedAlbum) => {
    if (seen.has(album.id)) return;
    seen.add(album.id);
    merged.push(album);
  };
  for (const album of all) {
    const copy = album.location === "computer" && album.onlineAlbumId ? online.get(album.onlineAlbumId) : undefined;
    add(copy ?? album);
  }
  kestle.forEach(add);
  return merged;
}

/** Accents and letter case set aside: NFKD, combining marks removed, lower case. */
export const foldText = (text: string) => text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();

export interface WallFilters {
  q: string;
  fav: boolean;
  fresh: boolean;
}

const DAY = 86_400_000;

/** Favorites only, added in the 30 days before `now` only, and every search word in name, artist or genre. */
export function filterWallItems(items: readonly WallItem[], filters: WallFilters, now: number): WallItem[] {
  const words = foldText(filters.q).split(/\s+/).filter(Boolean);
  return items.filter((item) => {
    if (filters.fav && !item.starred) return false;
    if (filters.fresh && (item.created === null || item.created < now - 30 * DAY)) return false;
    if (words.length === 0) return true;
    const fields = [item.name, item.artist, item.genre ?? ""].map(foldText);
    return words.every((word) => fields.some((field) => field.includes(word)));
  });
}
