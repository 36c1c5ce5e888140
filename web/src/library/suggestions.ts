// Hiding and showing suggestions again: artists and albums the user doesn't want suggested. Both
// refresh the hidden list, every discover answer, the playlists and the Kestle picks.
import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { toast } from "../services/toast";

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
