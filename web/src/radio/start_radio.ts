// Starting a radio from a track, an album or an artist: asks the service for the radio, keeps the
// answer in the cache, plays it with the radio source and moves to the radio's page.
import type { QueryClient } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { playlistsQuery } from "../cache/keys";
import { getPlayer, radioSource, type PlayerTrack } from "../player";
import { toast } from "../services/toast";

export type RadioKind = "track" | "album" | "artist";

/** What a radio of each kind of seed plays. */
export const RADIO_DESCRIPTIONS: Record<RadioKind, string> = {
  track: "This song, then songs from your library like it.",
  album: "Songs from your library like this album.",
  artist: "This artist and artists like them, from your library.",
};

export const radioKey = (kind: string, id: string) => ["radio", kind, id] as const;

export const radioPath = (kind: RadioKind, id: string) => `/radio/${kind}/${encodeURIComponent(id)}`;

/**
 * Plays a fresh radio for the seed. `moveTo` is called with the radio page's address (left out by
 * "New mix", which stays where it is). Answers whether something plays; failures are toasted.
 */
export async function startRadio(
  client: QueryClient,
  kind: RadioKind,
  id: string,
  moveTo?: (path: string) => void,
): Promise<boolean> {
  try {
    const answer = (await api.radio(kind, id)) as { name?: string; tracks?: PlayerTrack[] } | undefined;
    const tracks = Array.isArray(answer?.tracks) ? answer.tracks : [];
    if (tracks.length === 0) {
      toast("Nothing to play for this radio yet.");
      return false;
    }
    client.setQueryData(radioKey(kind, id), answer);
    getPlayer().playTracks(tracks, 0, radioSource(kind, id, answer?.name));
    moveTo?.(radioPath(kind, id));
    return true;
  } catch (error) {
    toast(errorText(error), "error");
    return false;
  }
}

/** Saves tracks as a new playlist and says so. */
export async function saveAsPlaylist(client: QueryClient, name: string, ids: string[]): Promise<void> {
  try {
    const answer = await api.createPlaylist(name, ids);
    await client.invalidateQueries({ queryKey: playlistsQuery().queryKey });
    toast(`Saved to Playlists as ${answer?.playlist?.name ?? answer?.name ?? name}`);
  } catch (error) {
    toast(errorText(error), "error");
  }
}
