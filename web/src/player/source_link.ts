// Where the playing queue came from, as the bar, the now-playing sheet and the full player link
// back to it: a playlist, a named radio, an artist or a mix (albums and previews have no link).
import type { PlayerTrack, QueueSource } from "./queue";
import { radioSeed } from "./queue";

export interface SourceLink {
  text: string;
  to: string;
}

/** The name of playlist `id` in the answer of the user's playlist list, when it is there. */
export function playlistName(list: unknown, id: string): string | undefined {
  const entries = Array.isArray(list) ? list : (list as { playlists?: unknown } | null | undefined)?.playlists;
  if (!Array.isArray(entries)) return undefined;
  const found = entries.find((entry) => (entry as { id?: unknown } | null)?.id === id) as { name?: unknown } | undefined;
  return typeof found?.name === "string" && found.name ? found.name : undefined;
}

/** Whether the link needs the user's playlist list for its text (a playlist source without a name). */
export const needsPlaylistList = (source: QueueSource | null | undefined) => source?.type === "playlist" && !source.name;

/** The link of the queue's source; `playlists` is the user's playlist list when it was fetched. */
export function sourceLink(source: QueueSource | null | undefined, track: PlayerTrack | undefined, playlists?: unknown): SourceLink | null {
  if (!source) return null;
  switch (source.type) {
    case "playlist":
      return { text: source.name || playlistName(playlists, source.id) || "Playlist", to: `/playlists/${source.id}` };
    case "radio": {
      const seed = radioSeed(source);
      return seed && source.name ? { text: `${source.name} radio`, to: `/radio/${seed.kind}/${seed.id}` } : null;
    }
    case "artist":
      return { text: source.name || track?.artist || "Artist", to: `/artists/${source.id}` };
    case "mix":
      return { text: source.name || "Mix", to: `/mix/${source.id}` };
    default:
      return null;
  }
}

/** The album page of a track, or the discover page of a preview's release. */
export const albumLinkOf = (track: PlayerTrack): string =>
  track.preview ? `/discover/album/${track.preview.mbid ?? ""}` : `/albums/${track.albumId ?? ""}`;

/** The artist page of a track, or of a preview's artist when it is known; else none. */
export function artistLinkOf(track: PlayerTrack): string | null {
  if (track.preview) return track.preview.artistMbid ? `/discover/artist/${track.preview.artistMbid}` : null;
  return track.artistId ? `/artists/${track.artistId}` : null;
}
