// Which cached answers go stale after a change, made by the user or announced by the program.
// To invalidate a prefix marks its entries stale and fetches again those a screen watches.
import type { QueryClient } from "@tanstack/react-query";
import type { User } from "../api/types";
import { subscribe } from "../native/events";

/** Every key a change of music data can touch; the library refresh invalidates these and no others. */
export const LIBRARY_PREFIXES = [
  "stats",
  "albums",
  "album",
  // The genre select counts albums: a new or changed album changes its counts as much as the list.
  "genres",
  "artists",
  "artist",
  "tracks",
  "search",
  "starred",
  "playlist",
  "exportSummary",
  "syncPlan",
  "syncSets",
  "needsInfo",
  "matchedAlbums",
  "albumMatch",
  "history",
  "listening",
  // The Upload page names uploaded albums as the service now does: a rename shows there too.
  "uploadedAlbums",
] as const;

/** What "online" (the put-online state changed) makes stale. */
export const ONLINE_PREFIXES = ["online-summary", "album", "local-albums"] as const;

/**
 * What the program names in "online" and "library-changed" when it knows what changed: music
 * linked to its copy in the Kestle or put online. `tracks` are local track ids, `albums` album ids
 * (local and online); null stands for more than it would name. Other senders send no payload,
 * which names everything.
 */
export interface ChangedMusic {
  tracks: string[] | null;
  albums: string[] | null;
}

/** The keys that show where music is (on this computer, in the Kestle, both), besides each album's own. */
export const PLACE_PREFIXES = [
  "stats",
  "albums",
  "genres",
  "artists",
  "artist",
  "tracks",
  "search",
  "starred",
  "playlist",
  "online-summary",
  "local-albums",
] as const;

/** The payload's named music, or null when it names none (everything changed). */
export function changedMusic(payload: unknown): ChangedMusic | null {
  if (!payload || typeof payload !== "object" || !("albums" in payload)) return null;
  const { tracks, albums } = payload as { tracks?: unknown; albums?: unknown };
  const ids = (value: unknown) => (Array.isArray(value) && value.every((id) => typeof id === "string") ? value : null);
  if (albums !== null && ids(albums) === null) return null;
  return { tracks: ids(tracks), albums: ids(albums) };
}

/** Each named album's own entries (["album", id, …]), or every album's when they aren't named. */
function invalidateAlbums(client: QueryClient, albums: string[] | null): Promise<void> {
  if (albums === null) return client.invalidateQueries({ queryKey: ["album"] });
  const named = new Set(albums);
  return client.invalidateQueries({ predicate: (query) => query.queryKey[0] === "album" && named.has(String(query.queryKey[1])) });
}

async function invalidatePrefixes(client: QueryClient, prefixes: readonly string[]): Promise<void> {
  await Promise.all(prefixes.map((prefix) => client.invalidateQueries({ queryKey: [prefix] })));
}

/** After any change to music data. */
export function libraryRefresh(client: QueryClient): Promise<void> {
  return invalidatePrefixes(client, LIBRARY_PREFIXES);
}

/**
 * "library-changed": every cached answer; when it names the music that changed, only what shows
 * where music is and the named albums.
 */
export async function onLibraryChanged(client: QueryClient, payload: unknown = null): Promise<void> {
  const changed = changedMusic(payload);
  if (!changed) return client.invalidateQueries();
  await Promise.all([invalidatePrefixes(client, PLACE_PREFIXES), invalidateAlbums(client, changed.albums)]);
}

/** "online": the put-online answers, and of the albums those it names (every album when it names none). */
export async function onOnlineChanged(client: QueryClient, payload: unknown = null): Promise<void> {
  const changed = changedMusic(payload);
  if (!changed) return invalidatePrefixes(client, ONLINE_PREFIXES);
  await Promise.all([
    invalidatePrefixes(client, ONLINE_PREFIXES.filter((prefix) => prefix !== "album")),
    invalidateAlbums(client, changed.albums),
  ]);
}

/** An album was kept offline: its detail and the lists that mark it, the local albums' included. */
export function afterOfflineCopySaved(client: QueryClient): Promise<void> {
  return invalidatePrefixes(client, ["album", "albums", "tracks", "local-albums"]);
}

/** An album's offline copy was removed (or its removal tried): its detail and the album lists. */
export function afterOfflineCopyRemoved(client: QueryClient): Promise<void> {
  return invalidatePrefixes(client, ["album", "albums"]);
}

/**
 * Keeps the cache in step with the program's events for as long as the answer isn't called;
 * the frame does this once per signed-in user.
 */
export function followNativeChanges(client: QueryClient, listenTo?: Parameters<typeof subscribe>[2]): () => void {
  const stops = [
    subscribe("library-changed", (event) => void onLibraryChanged(client, event.payload), listenTo),
    subscribe("online", (event) => void onOnlineChanged(client, event.payload), listenTo),
  ];
  return () => stops.forEach((stop) => stop());
}

// Queue hooks registered by the player: edited tracks replace their queued versions, and queued
// tracks of an album with new art get its new art version.
type EditedTracks = { tracks?: { id: string }[]; artChanged?: { albumId: string; artVersion: number }[] };
const afterEditHooks = new Set<(edit: EditedTracks) => void>();

export function onTagsEdited(hook: (edit: EditedTracks) => void): () => void {
  afterEditHooks.add(hook);
  return () => afterEditHooks.delete(hook);
}

/** After an edit of tags or art. */
export async function afterTagEdit(client: QueryClient, edit: EditedTracks = {}): Promise<void> {
  for (const hook of [...afterEditHooks]) {
    try {
      hook(edit);
    } catch (error) {
      console.error("sonvella: the queue couldn't take an edit", error);
    }
  }
  await libraryRefresh(client);
  await client.invalidateQueries({ queryKey: ["playlists"] });
}

/**
 * Music was deleted and with it the albums `removed`: the library, the playlists and the account's
 * storage are fetched again, and the removed albums' detail and match state are dropped without
 * being asked for again (they would only answer "not found").
 */
export async function afterMusicDeleted(client: QueryClient, removed: readonly string[]): Promise<void> {
  const gone = (key: readonly unknown[]) => ["album", "albumMatch"].includes(String(key[0])) && removed.includes(String(key[1]));
  const refreshed = new Set<string>([...LIBRARY_PREFIXES, "playlists", "me"]);
  await client.invalidateQueries({ predicate: (query) => refreshed.has(String(query.queryKey[0])) && !gone(query.queryKey) });
  client.removeQueries({ predicate: (query) => gone(query.queryKey) });
}

/** A star or unstar settled, whether it worked or not. */
export async function afterStarSettled(client: QueryClient): Promise<void> {
  await libraryRefresh(client);
  await client.invalidateQueries({ queryKey: ["playlist"] });
}

export function afterPlaylistCreated(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: ["playlists"] });
}

type PlaylistEntry = { tracks?: { id?: unknown; place?: unknown }[] } | null | undefined;

/**
 * The service's answer to a change of a playlist's tracks with each track's place as the program
 * marked it when the playlist was read: the answer carries no places, and without them every row
 * would lose its Kestle mark. Answers whether a track is left without one (one just added).
 */
export function withKnownPlaces(answer: unknown, before: unknown): { entry: unknown; unknown: boolean } {
  const tracks = (answer as PlaylistEntry)?.tracks;
  if (!Array.isArray(tracks)) return { entry: answer, unknown: false };
  const places = new Map(((before as PlaylistEntry)?.tracks ?? []).filter((track) => track?.place !== undefined).map((track) => [track.id, track.place]));
  let unknown = false;
  const marked = tracks.map((track) => {
    if (!track || typeof track !== "object" || track.place !== undefined) return track;
    if (!places.has(track.id)) {
      unknown = true;
      return track;
    }
    return { ...track, place: places.get(track.id) };
  });
  return { entry: { ...(answer as object), tracks: marked }, unknown };
}

/** Tracks added or set: the answer is that playlist's entry; a track whose place isn't known yet has it read. */
export async function afterPlaylistTracks(client: QueryClient, id: string, answer: unknown): Promise<void> {
  const { entry, unknown } = withKnownPlaces(answer, client.getQueryData(["playlist", id]));
  client.setQueryData(["playlist", id], entry);
  if (unknown) await client.invalidateQueries({ queryKey: ["playlist", id] });
  await client.invalidateQueries({ queryKey: ["playlists"] });
}

/** Renamed, a new picture, new rules, or a failed set of its tracks. */
export async function afterPlaylistChanged(client: QueryClient, id: string): Promise<void> {
  await client.invalidateQueries({ queryKey: ["playlists"] });
  await client.invalidateQueries({ queryKey: ["playlist", id] });
}

export function afterPlaylistDeleted(client: QueryClient, id: string): Promise<void> {
  client.removeQueries({ queryKey: ["playlist", id] });
  return client.invalidateQueries({ queryKey: ["playlists"] });
}

export async function afterHouseholdChanged(client: QueryClient, answer: unknown): Promise<void> {
  client.setQueryData(["household"], answer);
  await libraryRefresh(client);
  await client.invalidateQueries({ queryKey: ["playlists"] });
  await client.invalidateQueries({ queryKey: ["lyrics"] });
}

/** The album answer of a match or its undo: the album with its songs as their files now are. */
type MatchedDetail = { album?: { hasArt?: boolean; artVersion?: number | string }; tracks?: { id: string }[] };

/**
 * A match applied or undone: the answer's album and match are stored, then as after an edit, the
 * answer's songs and cover reaching the queue as an editor's save does.
 */
export async function afterMatchApplied(
  client: QueryClient,
  id: string,
  answer: { album?: unknown; match?: unknown },
): Promise<void> {
  if (answer.album !== undefined) client.setQueryData(["album", id], answer.album);
  if (answer.match !== undefined) client.setQueryData(["albumMatch", id], answer.match);
  const detail = (answer.album ?? {}) as MatchedDetail;
  const artChanged = detail.album?.hasArt ? [{ albumId: id, artVersion: Number(detail.album.artVersion ?? 0) }] : [];
  await afterTagEdit(client, { tracks: detail.tracks ?? [], artChanged });
}

export function afterMatchRejected(client: QueryClient, id: string, answer: unknown): Promise<void> {
  client.setQueryData(["albumMatch", id], answer);
  return client.invalidateQueries({ queryKey: ["needsInfo"] });
}

export function afterLyricsChanged(client: QueryClient, id: string, answer: unknown): void {
  client.setQueryData(["lyrics", id], answer);
}

export async function afterPlayerChanged(client: QueryClient, player: { id: string }): Promise<void> {
  client.setQueryData(["syncPlayers"], (players: unknown) =>
    Array.isArray(players) ? players.map((p) => (p?.id === player.id ? player : p)) : players,
  );
  await client.invalidateQueries({ queryKey: ["syncPlan", "player", player.id] });
  await client.invalidateQueries({ queryKey: ["syncSets"] });
}

export async function refreshPlayers(client: QueryClient): Promise<void> {
  await invalidatePrefixes(client, ["syncPlayers", "syncSets", "syncPlan"]);
}

/** Signed in or finished sign-up: the user is stored and the service status read again. */
export function storeSignedInUser(client: QueryClient, user: User): Promise<void> {
  client.setQueryData(["me"], user);
  return client.invalidateQueries({ queryKey: ["authStatus"] });
}

/** The sign-in is gone (an unexpected 401): the signed-out screens take over. */
export function forgetSignedInUser(client: QueryClient): void {
  if (client.getQueryData(["me"])) client.setQueryData(["me"], null);
}
