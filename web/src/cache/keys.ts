// The cache's keys, what each one fetches and its own options (fresh time, polling, retries).
// Screens take their queries from here, so every rule about a key lives in one place.
import { infiniteQueryOptions, keepPreviousData, queryOptions } from "@tanstack/react-query";
import { ApiError } from "../api/client";
import { api, discover, type ReleasesQuery } from "../api/methods";
import type { AuthStatus, User } from "../api/types";
import { signedInUser } from "../api/user";
import { desktopInfo, libraryFolders } from "../native/commands";
import { pendingPoll, pollWhile } from "./polling";

type Place = string | null | undefined;

const NEVER_STALE = Infinity;

/** The signed-in user of an account answer, or null when signed out (a 401 is no error here). */
export async function userOfAnswer(answer: Promise<unknown>): Promise<User | null> {
  try {
    return signedInUser(await answer);
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) return null;
    throw error;
  }
}

/** ["me"]: the signed-in user, or null when signed out. */
export const meQuery = () =>
  queryOptions({
    queryKey: ["me"] as const,
    queryFn: (): Promise<User | null> => userOfAnswer(api.me()),
    staleTime: 60_000,
  });

export const authStatusQuery = () =>
  queryOptions({ queryKey: ["authStatus"] as const, queryFn: (): Promise<AuthStatus> => api.authStatus() });

/** The music folders on this computer: Settings and the home page's first steps share one answer. */
export const libraryFoldersQuery = () => queryOptions({ queryKey: ["local-folders"] as const, queryFn: () => libraryFolders() });
export const desktopInfoQuery = (neverStale = false) =>
  queryOptions({
    queryKey: ["desktop-info"] as const,
    queryFn: () => desktopInfo(),
    ...(neverStale ? { staleTime: NEVER_STALE } : {}),
  });

export const statsQuery = () => queryOptions({ queryKey: ["stats"] as const, queryFn: () => api.stats() });

export const albumsQuery = (sort: string, from: string, limit: number | null, place: Place, genre: string | null) =>
  queryOptions({
    queryKey: ["albums", sort, from, limit ?? null, place ?? "all", genre] as const,
    queryFn: async () => (await api.albums(sort, from, limit, place, genre))?.albums ?? [],
    placeholderData: keepPreviousData,
  });

export const genresQuery = (from: string, place: Place) =>
  queryOptions({
    queryKey: ["genres", from, place ?? "all"] as const,
    queryFn: async () => (await api.genres(from, place))?.genres ?? [],
    placeholderData: keepPreviousData,
  });

export const albumQuery = (id: string) =>
  queryOptions({
    queryKey: ["album", id] as const,
    queryFn: () => api.album(id),
    refetchInterval: pollWhile(4000, (data) => Number(data?.savingFiles ?? data?.album?.savingFiles ?? 0) > 0),
  });

export const artistsQuery = (from: string, sort: string, place: Place, genre: string | null) =>
  queryOptions({
    queryKey: ["artists", from, sort, place ?? "all", genre] as const,
    queryFn: async () => (await api.artists(from, sort, place, genre))?.artists ?? [],
    placeholderData: keepPreviousData,
  });

export const TRACKS_PAGE = 200;

/**
 * One page of the track listing: `TRACKS_PAGE` tracks from `offset` (a multiple of it), and the
 * listing's `total`. The song list asks for the pages that hold the rows in view, so any row is
 * one request away. (No placeholder here: a page at another offset is other rows; the list itself
 * keeps an earlier order's rows while the new one loads.)
 */
export const tracksPageQuery = (
  sort: string,
  from: string,
  starred: boolean,
  place: Place,
  genre: string | null,
  query: string,
  offset: number,
) =>
  queryOptions({
    queryKey: ["tracks", sort, from, starred, place ?? "all", genre, query, offset] as const,
    queryFn: (): Promise<{ tracks?: unknown[]; total?: number }> =>
      api.tracks({ sort, from, starred, limit: TRACKS_PAGE, offset, place, genre, q: query }),
  });

export const artistQuery = (id: string) =>
  queryOptions({ queryKey: ["artist", id] as const, queryFn: () => api.artist(id) });

export const searchQuery = (text: string) =>
  queryOptions({
    queryKey: ["search", text] as const,
    queryFn: () => api.search(text),
    enabled: text.trim() !== "",
    placeholderData: keepPreviousData,
  });

export const playlistsQuery = () => queryOptions({ queryKey: ["playlists"] as const, queryFn: () => api.playlists() });
export const playlistQuery = (id: string) =>
  queryOptions({ queryKey: ["playlist", id] as const, queryFn: () => api.playlist(id) });
export const starredQuery = () => queryOptions({ queryKey: ["starred"] as const, queryFn: () => api.starred() });

export const historyQuery = (tz: string) =>
  infiniteQueryOptions({
    queryKey: ["history", tz] as const,
    queryFn: ({ pageParam }) => api.history(tz, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last?.next ? String(last.next) : undefined),
    staleTime: 0,
  });

export const listeningQuery = (tz: string, period: string) =>
  queryOptions({
    queryKey: ["listening", tz, period] as const,
    queryFn: () => api.listening(tz, period),
    staleTime: 0,
    placeholderData: keepPreviousData,
  });

export const listeningDetailsQuery = (tz: string, period: string) =>
  queryOptions({
    queryKey: ["listening", "details", tz, period] as const,
    queryFn: () => api.listeningDetails(tz, period),
    staleTime: 0,
    placeholderData: keepPreviousData,
  });

export const kestlePicksQuery = () =>
  queryOptions({
    queryKey: ["kestlePicks"] as const,
    queryFn: () => api.kestlePicks(),
    refetchInterval: pollWhile(4000, (data) => Boolean(data?.pending), 8),
  });

export const devicesQuery = () => queryOptions({ queryKey: ["devices"] as const, queryFn: () => api.devices() });
export const householdQuery = () => queryOptions({ queryKey: ["household"] as const, queryFn: () => api.household() });
export const subsonicQuery = () =>
  queryOptions({ queryKey: ["subsonic"] as const, queryFn: () => api.subsonicSettings() });

/** True while a service's import of past plays, or its sending of earlier plays, is running. */
export function scrobblingBusy(data: any): boolean { // eslint-disable-line @typescript-eslint/no-explicit-any
  return [data?.lastfm, data?.listenbrainz].some(
    (service) => service?.history?.state === "running" || service?.pastPlays?.state === "running",
  );
}

export const scrobblingQuery = () =>
  queryOptions({
    queryKey: ["scrobbling"] as const,
    queryFn: () => api.scrobbling(),
    refetchInterval: pollWhile(2000, scrobblingBusy),
  });

export const backupQuery = () =>
  queryOptions({
    queryKey: ["backup"] as const,
    queryFn: () => api.backupStatus(),
    refetchInterval: pollWhile(2000, (data) => (data?.lastRun?.state ?? data?.last?.state ?? data?.lastRun?.status) === "running"),
  });

export const backupRunsQuery = (watching: boolean) =>
  queryOptions({
    queryKey: ["admin", "backupRuns"] as const,
    queryFn: () => api.backupRuns(5),
    refetchInterval: watching ? 2000 : false,
  });

export const exportSummaryQuery = () =>
  queryOptions({ queryKey: ["exportSummary"] as const, queryFn: () => api.exportSummary() });

export const adminUsersQuery = () => queryOptions({ queryKey: ["admin", "users"] as const, queryFn: () => api.adminUsers() });
export const adminOverviewQuery = (days: number) =>
  queryOptions({
    queryKey: ["admin", "users", "overview", days] as const,
    queryFn: () => api.adminOverview(days),
    placeholderData: keepPreviousData,
  });
export const adminInvitesQuery = () => queryOptions({ queryKey: ["admin", "invites"] as const, queryFn: () => api.invites() });
export const adminInviteRequestsQuery = () =>
  queryOptions({ queryKey: ["admin", "inviteRequests"] as const, queryFn: () => api.inviteRequests() });

export const syncPlanQuery = (selection: Record<string, unknown>) =>
  queryOptions({ queryKey: ["syncPlan", selection] as const, queryFn: () => api.syncPlan(selection) });
export const playerPlanQuery = (id: string) =>
  queryOptions({
    queryKey: ["syncPlan", "player", id] as const,
    queryFn: () => api.playerPlan(id),
    staleTime: 30_000,
    placeholderData: keepPreviousData,
  });
export const syncPlayersQuery = () => queryOptions({ queryKey: ["syncPlayers"] as const, queryFn: () => api.players() });
export const syncSetsQuery = () => queryOptions({ queryKey: ["syncSets"] as const, queryFn: () => api.syncSets() });
export const syncRunsQuery = (id: string) =>
  queryOptions({ queryKey: ["syncRuns", id] as const, queryFn: () => api.playerRuns(id) });

const artistInfoPoll = pendingPoll(3000, 120_000);

export const artistInfoQuery = (id: string) =>
  queryOptions({
    queryKey: ["artistInfo", id] as const,
    queryFn: () => api.artistInfo(id),
    staleTime: 300_000,
    retry: false,
    refetchInterval: artistInfoPoll,
  });

/** Field key -> values already used in the library, for the editors' suggestion lists. */
export const tagValuesQuery = () =>
  queryOptions({ queryKey: ["tag-values"] as const, queryFn: () => api.tagValues(), staleTime: 300_000, retry: false });

export const needsInfoQuery = () =>
  queryOptions({ queryKey: ["needsInfo"] as const, queryFn: () => api.needsInfo(), staleTime: 60_000 });
export const matchedAlbumsQuery = () =>
  queryOptions({ queryKey: ["matchedAlbums"] as const, queryFn: () => api.matchedAlbums(), staleTime: 60_000 });
export const albumMatchQuery = (id: string) =>
  queryOptions({ queryKey: ["albumMatch", id] as const, queryFn: () => api.albumMatch(id), retry: false });

/** The lyrics' polling window, one per track across panel openings; "Check again" restarts it. */
export const lyricsPoll = pendingPoll(2000, 30_000);

export const lyricsQuery = (id: string) =>
  queryOptions({
    queryKey: ["lyrics", id] as const,
    queryFn: () => api.lyrics(id),
    staleTime: 600_000,
    retry: false,
    refetchInterval: lyricsPoll,
  });

export const UPLOADED_ALBUMS_PAGE = 100;

export const uploadedAlbumsQuery = (uploading: boolean) =>
  infiniteQueryOptions({
    queryKey: ["uploadedAlbums"] as const,
    queryFn: ({ pageParam }) => api.uploadedAlbums(pageParam, UPLOADED_ALBUMS_PAGE),
    initialPageParam: 0,
    getNextPageParam: (last, pages) => {
      const loaded = pages.reduce((sum, page) => sum + (page?.albums?.length ?? 0), 0);
      return (last?.albums?.length ?? 0) > 0 && loaded < Number(last?.total ?? 0) ? loaded : undefined;
    },
    refetchInterval: uploading ? 8000 : false,
  });

export const sampleSongsQuery = () =>
  queryOptions({ queryKey: ["sampleSongs"] as const, queryFn: () => api.sampleSongs(), staleTime: NEVER_STALE });

export const confirmEmailQuery = (token: string) =>
  queryOptions({
    queryKey: ["confirm-email", token] as const,
    queryFn: () => api.confirmEmail(token),
    retry: false,
    staleTime: NEVER_STALE,
  });

export const householdInviteQuery = (token: string) =>
  queryOptions({ queryKey: ["householdInvite", token] as const, queryFn: () => api.householdInvite(token), retry: false });

export const betterCopiesQuery = (album: string | null, tracks: string[] | null) =>
  queryOptions({
    queryKey: ["better-copies", album, tracks] as const,
    queryFn: () => api.betterCopies(album, tracks),
  });

// Discover: keys carry the signed-in user's id ("visitor" when signed out), so two accounts never
// share answers.

/** "busy" is tried twice more, after 4 s and 8 s; 401, 404, 429 and 503 never; anything else once after 1 s. */
export function discoverRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError && error.code === "busy") return failureCount < 2;
  if (error instanceof ApiError && [401, 404, 429, 503].includes(error.status)) return false;
  return failureCount < 1;
}

export function discoverRetryDelay(failureCount: number, error: unknown): number {
  if (error instanceof ApiError && error.code === "busy") return 4000 * 2 ** failureCount;
  return 1000;
}

const discoverOptions = { retry: discoverRetry, retryDelay: discoverRetryDelay };

export const discoverKey = (user: string | null | undefined, ...rest: unknown[]) =>
  ["discover", user ?? "visitor", ...rest] as const;

export const discoverSearchQuery = (user: string | null, text: string) => {
  const normal = text.trim().toLowerCase();
  return queryOptions({
    queryKey: discoverKey(user, "search", normal),
    queryFn: ({ signal }) => discover.search(normal, signal),
    enabled: normal !== "",
    staleTime: 60_000,
    placeholderData: keepPreviousData,
    ...discoverOptions,
  });
};

export const discoverAlbumQuery = (user: string | null, mbid: string) =>
  queryOptions({
    queryKey: discoverKey(user, "album", mbid),
    queryFn: ({ signal }) => discover.album(mbid, signal),
    staleTime: 60_000,
    ...discoverOptions,
  });

export const discoverAlbumExtrasQuery = (user: string | null, mbid: string) =>
  queryOptions({
    queryKey: discoverKey(user, "album-extras", mbid),
    queryFn: ({ signal }) => discover.albumExtras(mbid, signal),
    staleTime: 600_000,
    ...discoverOptions,
  });

export const discoverArtistQuery = (user: string | null, mbid: string) =>
  queryOptions({
    queryKey: discoverKey(user, "artist", mbid),
    queryFn: ({ signal }) => discover.artist(mbid, signal),
    staleTime: 60_000,
    refetchInterval: pollWhile(4000, (data) => Boolean(data?.photoPending), 4),
    ...discoverOptions,
  });

export const discoverBrowseQuery = (user: string | null) =>
  queryOptions({
    queryKey: discoverKey(user, "browse"),
    queryFn: ({ signal }) => discover.browse(signal),
    staleTime: 600_000,
    ...discoverOptions,
  });

export const discoverForYouQuery = (user: string | null, shuffle: number) =>
  queryOptions({
    queryKey: discoverKey(user, "for-you", shuffle),
    queryFn: ({ signal }) => discover.forYou(shuffle, signal),
    staleTime: 600_000,
    refetchInterval: pollWhile(4000, (data) => Boolean(data?.pending), 20),
    placeholderData: keepPreviousData,
    ...discoverOptions,
  });

export const DISCOVER_RELEASES_PAGE = 48;

export const discoverReleasesQuery = (user: string | null, query: Omit<ReleasesQuery, "offset" | "limit">) =>
  infiniteQueryOptions({
    queryKey: discoverKey(user, "releases", query),
    queryFn: ({ pageParam, signal }) =>
      discover.releases({ ...query, offset: pageParam, limit: DISCOVER_RELEASES_PAGE }, signal),
    initialPageParam: 0,
    getNextPageParam: (last, pages) => {
      const count = last?.releases?.length ?? last?.albums?.length ?? 0;
      // Pages go on until the loaded count reaches the answer's total (a short page ends them too).
      const loaded = pages.reduce((sum, page) => sum + (page?.releases?.length ?? page?.albums?.length ?? 0), 0);
      const total = typeof pages[0]?.total === "number" ? pages[0].total : Infinity;
      return count >= DISCOVER_RELEASES_PAGE && loaded < total ? loaded : undefined;
    },
    staleTime: 600_000,
    ...discoverOptions,
  });

/** following, news, wishlist and owned: never fetched for a visitor. */
const signedInOnly = (user: string | null) => ({ enabled: user !== null });

export const discoverFollowingQuery = (user: string | null) =>
  queryOptions({
    queryKey: discoverKey(user, "following"),
    queryFn: ({ signal }) => discover.following(signal),
    ...signedInOnly(user),
    ...discoverOptions,
  });

export const discoverNewsQuery = (user: string | null) =>
  queryOptions({
    queryKey: discoverKey(user, "following", "news"),
    queryFn: ({ signal }) => discover.news(signal),
    refetchInterval: pollWhile(15_000, (data) => Boolean(data?.waiting)),
    ...signedInOnly(user),
    ...discoverOptions,
  });

export const discoverWishlistQuery = (user: string | null) =>
  queryOptions({
    queryKey: discoverKey(user, "wishlist"),
    queryFn: ({ signal }) => discover.wishlist(signal),
    ...signedInOnly(user),
    ...discoverOptions,
  });

export const discoverOwnedQuery = (user: string | null) =>
  queryOptions({
    queryKey: discoverKey(user, "owned"),
    queryFn: ({ signal }) => discover.owned(signal),
    ...signedInOnly(user),
    ...discoverOptions,
  });

export const discoverVideosQuery = (list: string) =>
  queryOptions({
    queryKey: ["discover", "videos", list] as const,
    queryFn: ({ signal }) => discover.videos(list, signal),
    staleTime: 3_600_000,
    ...discoverOptions,
  });

// Radios, assistants' mixes and hidden suggestions.

/** A radio answer stays fresh for the life of its page and is kept an hour after its last use. */
export const radioQuery = (kind: string, id: string) =>
  queryOptions({
    queryKey: ["radio", kind, id] as const,
    queryFn: () => api.radio(kind, id),
    staleTime: NEVER_STALE,
    gcTime: 3_600_000,
  });

export const assistantMixQuery = (id: string) =>
  queryOptions({ queryKey: ["assistant-mix", id] as const, queryFn: () => api.assistantMix(id) });

export const hiddenSuggestionsQuery = () =>
  queryOptions({ queryKey: ["suggestions", "hidden"] as const, queryFn: () => api.hiddenSuggestions() });
