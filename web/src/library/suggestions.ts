// Hiding and showing suggestions again: artists and albums the user doesn't want suggested. Both
// refresh the hidden list, every discover answer, the playlists and the Kestle picks.
import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { artistInfoQuery } from "../cache/keys";
import { toast } from "../services/toast";
import type { MenuItem } from "../ui/menu_model";

export interface HiddenSuggestion {
  kind: "artist" | "album";
  mbid: string;
  name: string;
}

async function refreshSuggestions(client: QueryClient): Promise<void> {
  await Promise.all(
    [["suggestions", "hidden"], ["discover"], ["playlists"], ["kestlePicks"]].map((queryKey) => client.invalidateQueries({ queryKey })),
  );
}

/** PUT /api/suggestions/hidden with the item; "{name} won’t be suggested. …" on success. */
export function useHideSuggestion() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (item: HiddenSuggestion) => api.hideSuggestion({ ...item }),
    onSuccess: (_answer, item) => toast(`${item.name} won’t be suggested. Show it again in Settings, Preferences.`),
    onError: (error) => toast(errorText(error), "error"),
    onSettled: () => refreshSuggestions(client),
  });
}

/** DELETE /api/suggestions/hidden/{kind}/{mbid}. */
export function useShowSuggestion() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (item: Pick<HiddenSuggestion, "kind" | "mbid">) => api.showSuggestion(item.kind, item.mbid),
    onError: (error) => toast(errorText(error), "error"),
    onSettled: () => refreshSuggestions(client),
  });
}

/**
 * The song menu entry of a made-for-you list: "Less of {artist} in suggestions", which hides the
 * song's artist from suggestions. Songs don't carry the artist's MusicBrainz id, so it comes from
 * the artist's information, asked for when the entry is chosen.
 */
export function lessOfArtistItem(
  song: { artist: string; artistId?: string; artistMbid?: string | null },
  client: QueryClient,
  hide: (item: HiddenSuggestion) => void,
): MenuItem | null {
  if (!song.artist || (!song.artistMbid && !song.artistId)) return null;
  return {
    label: `Less of ${song.artist} in suggestions`,
    separated: true,
    onSelect: async () => {
      let mbid = song.artistMbid ?? null;
      try {
        mbid ??= ((await client.fetchQuery(artistInfoQuery(song.artistId!))) as { musicBrainzId?: string | null })?.musicBrainzId ?? null;
      } catch (error) {
        toast(errorText(error), "error");
        return;
      }
      if (!mbid) toast(`Couldn't find ${song.artist} on MusicBrainz yet. Try again later.`, "error");
      else hide({ kind: "artist", mbid, name: song.artist });
    },
  };
}
