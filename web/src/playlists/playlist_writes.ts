// The page's one queue of playlist track writes, shared by the playlist page and "Add to playlist".
import type { QueryClient } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { afterPlaylistChanged, afterPlaylistTracks } from "../cache/invalidation";
import { toast } from "../services/toast";
import { PlaylistTrackWrites } from "./track_writes";

let writes: PlaylistTrackWrites | null = null;

export function playlistWrites(client: QueryClient): PlaylistTrackWrites {
  writes ??= new PlaylistTrackWrites({
    setTracks: (id, trackIds) => api.setPlaylistTracks(id, trackIds),
    addTracks: (id, trackIds) => api.addToPlaylist(id, trackIds),
    store: (id, answer) => void afterPlaylistTracks(client, id, answer),
    refetch: (id) => void afterPlaylistChanged(client, id),
  });
  return writes;
}

/** Replaces the cached list at once, then sends it through the playlist's queue; a failure is a toast. */
export function savePlaylistOrder<T extends { id: string }>(client: QueryClient, id: string, tracks: T[]): void {
  client.setQueryData(["playlist", id], (cached: { tracks?: T[] } | undefined) => (cached ? { ...cached, tracks } : cached));
  playlistWrites(client)
    .set(id, tracks.map((track) => track.id))
    .catch((error) => toast(errorText(error), "error"));
}
