// Fetching the tracks an action needs through the server-data cache: an album's, a playlist's, and
// an artist's (every album detail in parallel, joined in album order).
import type { QueryClient } from "@tanstack/react-query";
import { albumQuery, artistQuery, playlistQuery } from "../cache/keys";
import type { PlayerTrack } from "../player";

const listOf = (value: unknown): PlayerTrack[] => (Array.isArray(value) ? (value as PlayerTrack[]) : []);

export async function albumTracks(client: QueryClient, id: string): Promise<PlayerTrack[]> {
  const detail = await client.fetchQuery(albumQuery(id));
  return listOf(detail?.tracks);
}

export async function playlistTracks(client: QueryClient, id: string): Promise<PlayerTrack[]> {
  const detail = await client.fetchQuery(playlistQuery(id));
  return listOf(detail?.tracks);
}

/** All tracks of the given albums, in album order; one failed album fails the whole. */
export async function albumsTracks(client: QueryClient, ids: readonly string[]): Promise<PlayerTrack[]> {
  const lists = await Promise.all(ids.map((id) => albumTracks(client, id)));
  return lists.flat();
}

export async function artistTracks(client: QueryClient, id: string): Promise<PlayerTrack[]> {
  const detail = await client.fetchQuery(artistQuery(id));
  const albums = Array.isArray(detail?.albums) ? (detail.albums as { id: string }[]) : [];
  return albumsTracks(client, albums.map((album) => album.id));
}
