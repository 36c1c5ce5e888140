// Playing an album's 30-second store previews in the player, and following one preview's state.
import type { QueryClient } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { discoverAlbumExtrasQuery, discoverAlbumQuery } from "../cache/keys";
import { getPlayer, usePlayerState } from "../player";
import { currentItem } from "../player/queue";
import { toast } from "../services/toast";
import { previewStart, previewTracks, type DiscoverAlbum } from "./discover";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

/** Plays the album's previews from the one of `startUrl` (the first when not found); false when there are none. */
export function playPreviews(album: DiscoverAlbum, tracks: readonly Answer[], previews: readonly (string | null)[], startUrl?: string | null): boolean {
  const queued = previewTracks(album, tracks, previews);
  if (queued.length === 0) return false;
  getPlayer().playTracks(queued, previewStart(queued, startUrl), { type: "preview", id: album.mbid });
  return true;
}

/** Whether this preview is the current track, plays, and how far it is (0 to 1). */
export function usePreviewState(url: string | null | undefined) {
  return usePlayerState((state) => {
    const track = currentItem(state.queue)?.track;
    const current = Boolean(url) && track?.preview?.url === url;
    const playing = current && (state.status === "playing" || state.status === "loading");
    const loading = current && state.status === "loading";
    const progress = current && state.duration > 0 ? Math.min(1, state.time / state.duration) : 0;
    return `${current}|${playing}|${loading}|${progress.toFixed(3)}`;
  });
}

export const readPreviewState = (text: string) => {
  const [current, playing, loading, progress] = text.split("|");
  return { current: current === "true", playing: playing === "true", loading: loading === "true", progress: Number(progress) };
};

/** The card's previews toggle: toggles when this album's previews play, else fetches and plays them. */
export async function toggleAlbumPreviews(client: QueryClient, user: string | null, album: DiscoverAlbum): Promise<void> {
  const state = getPlayer().get();
  if (state.queue.source?.type === "preview" && state.queue.source.id === album.mbid) {
    getPlayer().toggle();
    return;
  }
  try {
    const answer = await client.fetchQuery(discoverAlbumQuery(user, album.mbid));
    const extras = await client.fetchQuery(discoverAlbumExtrasQuery(user, album.mbid));
    if (!playPreviews(album, answer?.tracks ?? [], extras?.previews ?? [])) {
      toast(`We couldn't find previews for ${album.title}`);
    }
  } catch (error) {
    toast(errorText(error), "error");
  }
}
