// One method per service operation. The own-server adapter replaces a fixed set of these at
// start-up (the object is shared and changed in place), so callers never know which backend answers.
import { del, get, getJsonObject, part, patch, post, postForJsonObject, put, request, genreQuery, placeQuery } from "./client";
import type { AuthStatus, User } from "./types";

type Id = string | number;
type Body = Record<string, unknown>;
// Answers whose shape the screens' own Parts name; the frame reads only a few of them.
type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const q = encodeURIComponent;

export interface TracksQuery {
  sort: string;
  from?: string;
  starred?: boolean;
  limit: number;
  offset: number;
  place?: string | null;
  genre?: string | null;
  q?: string | null;
}

export type PlayStage = "play" | "now" | "both" | string;

export function playBody(trackId: string, stage: PlayStage): Body {
  if (stage === "now") return { trackId, submission: false };
  if (stage === "both") return { trackId, submission: true };
  return { trackId, submission: true, stage };
}

export function tracksPath(query: TracksQuery): string {
  const text = query.q?.trim();
  return (
    `/api/library/tracks?sort=${q(query.sort)}&from=${q(query.from ?? "all")}` +
    (query.starred ? "&starred=1" : "") +
    `&limit=${query.limit}&offset=${query.offset}` +
    placeQuery(query.place) +
    genreQuery(query.genre) +
    (text ? `&q=${q(text)}` : "")
  );
}

export const api = {
  // Sign-in, account and television sign-in.
  authStatus: (): Promise<AuthStatus> => get("/api/auth/status"),
  signup: (body: { email: string; password: string; inviteCode?: string; setupCode?: string; householdInvite?: string }): Promise<{ user: User; joinedHousehold?: boolean }> =>
    post("/api/auth/signup", body),
  signin: (login: string, password: string): Promise<{ user: User }> => post("/api/auth/signin", { login, password }),
  join: (email: string, password: string): Promise<{ user: User }> => post("/api/auth/join", { email, password }),
  confirmEmail: (token: string): Promise<{ email: string; kestle: boolean }> => post("/api/auth/confirm-email", { token }),
  sendConfirmEmail: (): Promise<Answer> => post("/api/auth/confirm-email/send"),
  confirmEmailCode: (code: string): Promise<{ user: User }> => post("/api/auth/confirm-email/code", { code }),
  changeSignupEmail: (email: string): Promise<{ user: User }> => post("/api/auth/signup/email", { email }),
  signout: (): Promise<Answer> => post("/api/auth/signout"),
  me: (): Promise<{ user: User | null }> => get("/api/me"),
  forgotPassword: (email: string): Promise<Answer> => post("/api/auth/forgot", { email }),
  resetPassword: (token: string, password: string): Promise<{ user: User }> => post("/api/auth/reset", { token, password }),
  deleteAccount: (password: string): Promise<Answer> => del("/api/account", { password }),
  tvCode: (code: string): Promise<Answer> => get(`/api/auth/tv/code/${part(code)}`),
  approveTv: (code: string): Promise<Answer> => post("/api/auth/tv/approve", { code }),
  denyTv: (code: string): Promise<Answer> => post("/api/auth/tv/deny", { code }),

  // Settings.
  changePassword: (body: Body): Promise<Answer> => post("/api/settings/password", body),
  subsonicSettings: (): Promise<Answer> => get("/api/settings/subsonic"),
  createAppPassword: (): Promise<Answer> => post("/api/settings/app-password"),
  deleteAppPassword: (): Promise<Answer> => del("/api/settings/app-password"),
  scrobbling: (): Promise<Answer> => get("/api/settings/scrobbling"),
  lastfmStart: (body?: Body): Promise<Answer> => post("/api/settings/scrobbling/lastfm/start", body),
  lastfmFinish: (body?: Body): Promise<Answer> => post("/api/settings/scrobbling/lastfm/finish", body),
  listenbrainzConnect: (token: string): Promise<Answer> => put("/api/settings/scrobbling/listenbrainz", { token }),
  scrobbleDisconnect: (service: string): Promise<Answer> => del(`/api/settings/scrobbling/${part(service)}`),
  importPlays: (service: string): Promise<Answer> => post(`/api/settings/scrobbling/${part(service)}/import`),
  removeImportedPlays: (service: string): Promise<Answer> => del(`/api/settings/scrobbling/${part(service)}/import`),
  sendPastPlays: (service: string): Promise<Answer> => post(`/api/settings/scrobbling/${part(service)}/send`),
  stopSendingPastPlays: (service: string): Promise<Answer> => del(`/api/settings/scrobbling/${part(service)}/send`),
  changeUsername: (username: string): Promise<Answer> => patch("/api/settings/username", { username }),
  handleAvailable: (handle: string): Promise<{ handle: string; available: boolean; reason?: string }> =>
    get(`/api/settings/handle-available?handle=${q(handle)}`),
  changeHandle: (handle: string): Promise<{ user: User; personalUrl?: string }> => patch("/api/settings/handle", { handle }),
  setUpdates: (body: { seen?: number; off?: boolean; shown?: boolean }): Promise<Answer> => put("/api/settings/updates", body),
  kestlePage: (): Promise<Answer> => get("/api/settings/kestle-page"),
  setKestlePage: (body: Body): Promise<Answer> => put("/api/settings/kestle-page", body),
  backupStatus: (): Promise<Answer> => get("/api/settings/backup"),
  exportSummary: (): Promise<Answer> => get("/api/export/summary"),
  startConvert: (format: string, albumIds: string[], playlistIds: string[]): Promise<{ url: string; trackCount: number }> =>
    post("/api/convert", { format, albumIds, playlistIds }),

  // Library listings and uploads.
  stats: (): Promise<Answer> => get("/api/library/stats"),
  albums: (sort: string, from = "all", limit?: number | null, place?: string | null, genre?: string | null): Promise<Answer> =>
    get(`/api/library/albums?sort=${q(sort)}&from=${q(from)}${limit ? `&limit=${limit}` : ""}${placeQuery(place)}${genreQuery(genre)}`),
  genres: (from = "all", place?: string | null): Promise<Answer> => get(`/api/library/genres?from=${q(from)}${placeQuery(place)}`),
  album: (id: Id): Promise<Answer> => get(`/api/library/albums/${part(id)}`),
  artists: (from = "all", sort = "name", place?: string | null, genre?: string | null): Promise<Answer> =>
    get(`/api/library/artists?from=${q(from)}&sort=${q(sort)}${placeQuery(place)}${genreQuery(genre)}`),
  tracks: (query: TracksQuery): Promise<Answer> => get(tracksPath(query)),
  artist: (id: Id): Promise<Answer> => get(`/api/library/artists/${part(id)}`),
  artistInfo: (id: Id): Promise<Answer> => get(`/api/library/artists/${part(id)}/info`),
  search: (query: string): Promise<Answer> => get(`/api/library/search?q=${q(query)}`),
  tagValues: (): Promise<Answer> => get("/api/library/tag-values"),
  uploads: (): Promise<Answer> => get("/api/library/uploads"),
  uploadedAlbums: (offset: number, limit: number): Promise<Answer> =>
    get(`/api/library/uploads/albums?offset=${offset}&limit=${limit}`),
  check: (files: unknown[]): Promise<Answer> => post("/api/library/check", { files }),
  sampleSongs: (): Promise<Answer> => get("/api/library/samples"),
  addSampleSongs: (body?: Body): Promise<Answer> => post("/api/library/samples", body),

  // Editing and upkeep.
  editTrack: (id: Id, fields: Body): Promise<Answer> => patch(`/api/library/tracks/${part(id)}`, fields),
  editAlbum: (id: Id, fields: Body): Promise<Answer> => patch(`/api/library/albums/${part(id)}`, fields),
  albumDeletePreview: (id: Id): Promise<Answer> => get(`/api/library/albums/${part(id)}/delete-preview`),
  deleteAlbum: (id: Id, tracks: unknown): Promise<Answer> => del(`/api/library/albums/${part(id)}`, { tracks }),
  songsDeletePreview: (ids: string[]): Promise<Answer> => post("/api/library/tracks/delete-preview", { ids }),
  deleteSongs: (ids: string[]): Promise<Answer> => del("/api/library/tracks", { ids }),
  betterCopies: (album?: string | null, tracks?: string[] | null): Promise<Answer> => {
    const params = [album ? `album=${q(album)}` : "", tracks && tracks.length ? `tracks=${q(tracks.join(","))}` : ""].filter(Boolean);
    return get(`/api/library/better-copies${params.length ? `?${params.join("&")}` : ""}`);
  },
  replaceWithBetter: (pairs: unknown[]): Promise<Answer> => post("/api/library/better-copies", { pairs }),
  replaceArt: (id: Id, image: Blob, embed: boolean): Promise<Answer> =>
    request("PUT", `/api/library/albums/${part(id)}/art?embed=${embed}`, image),
  removeArt: (id: Id): Promise<Answer> => del(`/api/library/albums/${part(id)}/art`),
  coverOptions: (id: Id, query?: string): Promise<Answer> =>
    get(`/api/library/albums/${part(id)}/covers${query ? `?q=${q(query)}` : ""}`),
  artFromOption: (id: Id, body: Body): Promise<Answer> => put(`/api/library/albums/${part(id)}/art/from-option`, body),
  artFromRelease: (id: Id, body: Body): Promise<Answer> => put(`/api/library/albums/${part(id)}/art/from-release`, body),

  // Metadata and matches.
  needsInfo: (): Promise<Answer> => get("/api/library/albums/needs-info"),
  matchedAlbums: (): Promise<Answer> => get("/api/library/albums/matched"),
  albumMatch: (id: Id): Promise<Answer> => get(`/api/library/albums/${part(id)}/suggestions`),
  applyMatch: (id: Id, releaseMbid: string): Promise<Answer> => post(`/api/library/albums/${part(id)}/match`, { releaseMbid }),
  searchMatch: (id: Id, query: string): Promise<Answer> => post(`/api/library/albums/${part(id)}/match/search`, { query }),
  findMatch: (id: Id): Promise<Answer> => post(`/api/library/albums/${part(id)}/match/find`),
  rejectMatch: (id: Id): Promise<Answer> => post(`/api/library/albums/${part(id)}/match/reject`),
  undoMatch: (id: Id): Promise<Answer> => post(`/api/library/albums/${part(id)}/match/undo`),
  releasePlan: (body: Body): Promise<Answer> => post("/api/metadata/releases/plan", body),
  findReleases: (body: Body): Promise<Answer> => post("/api/metadata/releases/find", body),
  releaseGenres: (id: Id): Promise<Answer> => get(`/api/metadata/releases/${part(id)}/genres`),
  artistSpelling: (name: string): Promise<Answer> => get(`/api/metadata/artists/spelling?name=${q(name)}`),

  // Lyrics.
  lyrics: (id: Id): Promise<Answer> => get(`/api/library/tracks/${part(id)}/lyrics`),
  saveLyrics: (id: Id, body: Body): Promise<Answer> => put(`/api/library/tracks/${part(id)}/lyrics`, body),
  deleteLyrics: (id: Id): Promise<Answer> => del(`/api/library/tracks/${part(id)}/lyrics`),
  lookupLyrics: (id: Id): Promise<Answer> => post(`/api/library/tracks/${part(id)}/lyrics/lookup`),

  // Playlists.
  playlists: (): Promise<Answer> => get("/api/playlists"),
  playlist: (id: Id): Promise<Answer> => get(`/api/playlists/${part(id)}`),
  createPlaylist: (name: string, trackIds: string[]): Promise<Answer> => post("/api/playlists", { name, trackIds }),
  createSmartPlaylist: (name: string, rules: unknown): Promise<Answer> => post("/api/playlists", { name, rules }),
  previewSmart: (rules: unknown): Promise<Answer> => post("/api/playlists/preview", { rules }),
  updatePlaylist: (id: Id, body: { name: string; comment?: string | null; rules?: unknown }): Promise<Answer> =>
    patch(`/api/playlists/${part(id)}`, body),
  setPlaylistTracks: (id: Id, trackIds: string[]): Promise<Answer> => put(`/api/playlists/${part(id)}/tracks`, { trackIds }),
  addToPlaylist: (id: Id, trackIds: string[]): Promise<Answer> => post(`/api/playlists/${part(id)}/tracks`, { trackIds }),
  setPlaylistPicture: (id: Id, image: Blob): Promise<Answer> => request("PUT", `/api/playlists/${part(id)}/picture`, image),
  removePlaylistPicture: (id: Id): Promise<Answer> => del(`/api/playlists/${part(id)}/picture`),
  deletePlaylist: (id: Id): Promise<Answer> => del(`/api/playlists/${part(id)}`),
  assistantMix: (id: Id): Promise<Answer> => get(`/api/assistant-mixes/${part(id)}`),

  // Favourites, plays and listening.
  starred: (): Promise<Answer> => get("/api/stars"),
  star: (type: string, id: Id): Promise<Answer> => put(`/api/stars/${type}/${part(id)}`),
  unstar: (type: string, id: Id): Promise<Answer> => del(`/api/stars/${type}/${part(id)}`),
  play: (trackId: string, stage: PlayStage): Promise<Answer> => post("/api/plays", playBody(trackId, stage)),
  history: (tz: string, before?: string | null, days = 7): Promise<Answer> =>
    get(`/api/history?tz=${q(tz)}&days=${days}${before ? `&before=${q(before)}` : ""}`),
  listening: (tz: string, period: string): Promise<Answer> => get(`/api/stats/listening?tz=${q(tz)}&period=${q(period)}`),
  listeningDetails: (tz: string, period: string): Promise<Answer> =>
    get(`/api/stats/listening/details?tz=${q(tz)}&period=${q(period)}`),
  radio: (kind: string, id: Id, exclude: string[] = []): Promise<Answer> =>
    get(`/api/radio?${kind}=${part(id)}${exclude.length ? `&exclude=${q(exclude.join(","))}` : ""}`),
  kestlePicks: (): Promise<Answer> => get("/api/recommend/kestle"),
  hiddenSuggestions: (): Promise<Answer> => get("/api/suggestions/hidden"),
  hideSuggestion: (body: Body): Promise<Answer> => put("/api/suggestions/hidden", body),
  showSuggestion: (kind: string, id: Id): Promise<Answer> => del(`/api/suggestions/hidden/${kind}/${part(id)}`),

  // Sync to players.
  syncPlan: (body: Body): Promise<Answer> => post("/api/sync/plan", body),
  players: (): Promise<Answer> => get("/api/sync/players"),
  createPlayer: (body: Body): Promise<Answer> => post("/api/sync/players", body),
  updatePlayer: (id: Id, body: Body): Promise<Answer> => patch(`/api/sync/players/${part(id)}`, body),
  deletePlayer: (id: Id): Promise<Answer> => del(`/api/sync/players/${part(id)}`),
  uploadPlayerPhoto: (id: Id, image: Blob): Promise<Answer> => request("PUT", `/api/sync/players/${part(id)}/photo`, image),
  deletePlayerPhoto: (id: Id): Promise<Answer> => del(`/api/sync/players/${part(id)}/photo`),
  addToPlayer: (id: Id, items: unknown[]): Promise<Answer> => post(`/api/sync/players/${part(id)}/items`, { items }),
  removeFromPlayer: (id: Id, items: unknown[]): Promise<Answer> => post(`/api/sync/players/${part(id)}/items/remove`, { items }),
  playerFromCard: (id: Id, trackIds: string[]): Promise<Answer> =>
    post(`/api/sync/players/${part(id)}/items/from-card`, { trackIds }),
  // The plan request has no body at all; the service refuses one.
  playerPlan: (id: Id): Promise<Answer> => request("POST", `/api/sync/players/${part(id)}/plan`),
  playerRuns: (id: Id): Promise<Answer> => get(`/api/sync/players/${part(id)}/runs`),
  recordRun: (id: Id, body: Body): Promise<Answer> => post(`/api/sync/players/${part(id)}/runs`, body),
  syncSets: (): Promise<Answer> => get("/api/sync/sets"),
  createSyncSet: (body: Body): Promise<Answer> => post("/api/sync/sets", body),
  updateSyncSet: (id: Id, body: Body): Promise<Answer> => patch(`/api/sync/sets/${part(id)}`, body),
  deleteSyncSet: (id: Id): Promise<Answer> => del(`/api/sync/sets/${part(id)}`),
  addToSyncSet: (id: Id, items: unknown[]): Promise<Answer> => post(`/api/sync/sets/${part(id)}/items`, { items }),
  removeFromSyncSet: (id: Id, items: unknown[]): Promise<Answer> => post(`/api/sync/sets/${part(id)}/items/remove`, { items }),

  // Devices, assistants and the consent of an assistant.
  devices: (): Promise<Answer> => get("/api/devices"),
  renameDevice: (id: Id, name: string): Promise<Answer> => patch(`/api/devices/${part(id)}`, { name }),
  removeDevice: (id: Id): Promise<Answer> => del(`/api/devices/${part(id)}`),
  assistants: (): Promise<Answer> => get("/api/assistants"),
  removeAssistant: (id: Id): Promise<Answer> => del(`/api/assistants/${part(id)}`),
  connectDetails: (uid: string): Promise<Answer> => getJsonObject(`/connect/${part(uid)}/details`),
  connectDecision: (uid: string, allow: boolean, scopes: string[]): Promise<{ redirectTo: string }> =>
    postForJsonObject(`/connect/${part(uid)}/decision`, { allow, scopes }),

  // Help.
  supportStatus: (): Promise<{ available: boolean }> => get("/api/support"),
  sendSupport: (body: Body): Promise<{ replyTo?: string; error?: string }> => post("/api/support", body),

  // Household.
  household: (): Promise<Answer> => get("/api/household"),
  createHousehold: (body?: Body): Promise<Answer> => post("/api/household", body),
  leaveHousehold: (): Promise<Answer> => post("/api/household/leave"),
  setShare: (body: Body): Promise<Answer> => put("/api/household/share", body),
  inviteToHousehold: (email: string): Promise<Answer> => post("/api/household/invites", { email }),
  cancelHouseholdInvite: (id: Id): Promise<Answer> => del(`/api/household/invites/${part(id)}`),
  removeHouseholdMember: (id: Id): Promise<Answer> => del(`/api/household/members/${part(id)}`),
  transferHousehold: (userId: string): Promise<Answer> => post("/api/household/transfer", { userId }),
  householdInvite: (token: string): Promise<{ ownerName?: string; email: string; hasAccount: boolean }> =>
    post("/api/household/invite", { token }),
  joinHousehold: (token: string): Promise<Answer> => post("/api/household/join", { token }),

  // Administration.
  adminUsers: (): Promise<Answer> => get("/api/admin/users"),
  adminOverview: (days: number): Promise<Answer> => get(`/api/admin/overview?days=${days}`),
  markAccount: (id: Id, as: string): Promise<Answer> => put(`/api/admin/users/${part(id)}/mark`, { as }),
  deleteTestAccounts: (ids: string[]): Promise<Answer> => post("/api/admin/users/delete", { ids }),
  openKestle: (id: Id): Promise<Answer> => put(`/api/admin/users/${part(id)}/kestle`),
  setQuota: (id: Id, quotaGb: number): Promise<Answer> => patch(`/api/admin/users/${part(id)}/quota`, { quotaGb }),
  invites: (): Promise<Answer> => get("/api/admin/invites"),
  createInvite: (body?: Body): Promise<Answer> => post("/api/admin/invites", body),
  sendInvite: (id: Id): Promise<Answer> => post(`/api/admin/invites/${part(id)}/send`),
  inviteRequests: (): Promise<Answer> => get("/api/admin/invite-requests"),
  inviteFromRequest: (id: Id, sendEmail: boolean): Promise<Answer> =>
    post(`/api/admin/invite-requests/${part(id)}/invite`, { sendEmail }),
  inviteNextRequests: (count: number): Promise<Answer> => post("/api/admin/invite-requests/invite-next", { count }),
  deleteInviteRequest: (id: Id): Promise<Answer> => del(`/api/admin/invite-requests/${part(id)}`),
  backupRuns: (limit = 5): Promise<Answer> => get(`/api/admin/backup/runs?limit=${limit}`),
  runBackup: (): Promise<Answer> => post("/api/admin/backup/run"),
};

export type Api = typeof api;

export interface ReleasesQuery {
  genre?: string | null;
  type?: string;
  days?: number | null;
  sort?: string;
  following?: boolean;
  offset?: number;
  limit?: number;
}

export function releasesPath(query: ReleasesQuery): string {
  const params: string[] = [];
  if (query.genre) params.push(`genre=${q(query.genre)}`);
  if (query.type && query.type !== "all") params.push(`type=${q(query.type)}`);
  if (query.days) params.push(`days=${query.days}`);
  if (query.sort && query.sort !== "plays") params.push(`sort=${q(query.sort)}`);
  if (query.following) params.push("following=1");
  if (query.offset) params.push(`offset=${query.offset}`);
  if (query.limit) params.push(`limit=${query.limit}`);
  return `/api/discover/releases?${params.join("&")}`;
}

/** The discover operations: music beyond the user's library. */
export const discover = {
  search: (query: string, signal?: AbortSignal): Promise<Answer> => get(`/api/discover/search?q=${q(query)}`, signal),
  browse: (signal?: AbortSignal): Promise<Answer> => get("/api/discover/browse", signal),
  forYou: (shuffle = 0, signal?: AbortSignal): Promise<Answer> =>
    get(`/api/recommend/discover${shuffle !== 0 ? `?shuffle=${shuffle}` : ""}`, signal),
  releases: (query: ReleasesQuery, signal?: AbortSignal): Promise<Answer> => get(releasesPath(query), signal),
  album: (mbid: string, signal?: AbortSignal): Promise<Answer> => get(`/api/discover/release-group/${part(mbid)}`, signal),
  albumExtras: (mbid: string, signal?: AbortSignal): Promise<Answer> =>
    get(`/api/discover/release-group/${part(mbid)}/extras`, signal),
  artist: (mbid: string, signal?: AbortSignal): Promise<Answer> => get(`/api/discover/artist/${part(mbid)}`, signal),
  videos: (list: string, signal?: AbortSignal): Promise<Answer> => get(`/api/discover/videos?list=${q(list)}`, signal),
  following: (signal?: AbortSignal): Promise<Answer> => get("/api/following", signal),
  news: (signal?: AbortSignal): Promise<Answer> => get("/api/following/news", signal),
  setNewsOff: (off: boolean): Promise<Answer> => put("/api/following/news", { off }),
  follow: (mbid: string, name: string): Promise<Answer> => put(`/api/following/${part(mbid)}`, { name }),
  unfollow: (mbid: string): Promise<Answer> => del(`/api/following/${part(mbid)}`),
  wishlist: (signal?: AbortSignal): Promise<Answer> => get("/api/wishlist", signal),
  addToWishlist: (mbid: string, album: Body): Promise<Answer> => put(`/api/wishlist/${part(mbid)}`, album),
  removeFromWishlist: (mbid: string): Promise<Answer> => del(`/api/wishlist/${part(mbid)}`),
  owned: (signal?: AbortSignal): Promise<Answer> => get("/api/owned", signal),
  addOwned: (mbid: string, album: Body): Promise<Answer> => put(`/api/owned/${part(mbid)}`, album),
  removeOwned: (mbid: string): Promise<Answer> => del(`/api/owned/${part(mbid)}`),
};
