// The own-server adapter: once connected, it stands in for the service by replacing a fixed set
// of `api` methods and the media address builders, so screens don't know which backend answers.
import { md5 } from "hash-wasm";
import { ApiError } from "../api/client";
import { dataSaverFormat, installMedia, type MediaBuilders } from "../api/media";
import { api, type PlayStage } from "../api/methods";
import type { Album, AuthStatus, Track, User } from "../api/types";
import { desktopInfo, ownFind, ownSignIn, ownSignOut, type OwnServerConnection } from "../native/commands";
import { pageLoad } from "../services/page_load";
import { OWN_BASE, setOwnNotice, setOwnServer, setRecentlyPlayedLoader } from "./connection";
import { jellyfinSource } from "./jellyfin";
import { artistsWithGenre, genresOf } from "./records";
import type { Caps, Source } from "./source";
import { subsonicSource } from "./subsonic";

export const OWN_AUTH_STATUS: AuthStatus = {
  needsSetup: false,
  signupMode: "closed",
  householdSignups: false,
  setupCodeRequired: false,
  publicSearch: false,
  freeAccounts: false,
  termsUrl: null,
  analyticsKey: null,
};

/** Subsonic's account id is made from the address as typed, in one canonical form. */
export function normalisedOwnAddress(server: string): string {
  let address = server.trim();
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(address)) address = `https://${address}`;
  address = address.replace(/^[a-z][a-z0-9+.-]*:/i, (scheme) => scheme.toLowerCase());
  return address.replace(/\/+$/, "").replace(/\/rest$/i, "").replace(/\/+$/, "");
}

export async function ownUserId(connection: OwnServerConnection): Promise<string> {
  if (connection.kind === "jellyfin") {
    return `jf_${(await md5(`${connection.server}\n${connection.userId}`)).slice(0, 24)}`;
  }
  return `sub_${(await md5(`${normalisedOwnAddress(connection.server)}\n${connection.username}`)).slice(0, 24)}`;
}

/** The user of an own server: the whole library is theirs and there is nothing to confirm. */
export async function ownUser(connection: OwnServerConnection): Promise<User> {
  return {
    id: await ownUserId(connection),
    email: "",
    username: connection.username,
    handle: null,
    isAdmin: false,
    quotaBytes: 0,
    usedBytes: 0,
    hasAppPassword: false,
    createdVia: "signup",
    createdAt: new Date(0).toISOString(),
    kestle: true,
    emailConfirmed: true,
    onWaitlist: false,
  };
}

export function sourceFor(connection: OwnServerConnection): Source {
  if (connection.kind === "jellyfin") {
    return jellyfinSource({
      base: OWN_BASE,
      userId: connection.userId,
      username: connection.username,
      deviceId: connection.deviceId,
      token: "",
    });
  }
  return subsonicSource({ base: OWN_BASE, username: connection.username });
}

/** What the kind of server calls itself in the sign-out notice. */
function serverName(connection: OwnServerConnection): string {
  return connection.kind === "jellyfin" ? "Jellyfin" : "Your server";
}

/** Forgets the connection (ending the remote session when asked), leaves a notice, loads "/" afresh. */
export async function signOutOwn(remote: boolean, notice?: string): Promise<void> {
  try {
    await ownSignOut(remote);
  } catch {
    // Leaving works even when the program couldn't reach the server.
  }
  if (notice) setOwnNotice(notice);
  pageLoad.loadRootAfresh();
}

export function findServer(address: string) {
  return ownFind(address);
}

export async function signInOwn(kind: string, server: string, username: string, password: string): Promise<void> {
  await ownSignIn(kind, server, username, password);
  pageLoad.loadRootAfresh();
}

// Art ids and tracks seen in answers: covers are asked for by the art id an item named, and
// lyrics need the track's artist and title.
interface Memory {
  art: Map<string, string>;
  tracks: Map<string, Track>;
}

function remember(memory: Memory, value: unknown, depth = 0): void {
  if (depth > 4 || value === null || typeof value !== "object") return;
  if (Array.isArray(value)) {
    for (const item of value) remember(memory, item, depth + 1);
    return;
  }
  const record = value as Record<string, unknown>;
  const id = record.id;
  const artId = record.artId;
  if (typeof id === "string" && typeof artId === "string" && artId !== "") {
    memory.art.set(id, artId);
    const albumId = record.albumId;
    if (typeof albumId === "string" && albumId !== "" && !memory.art.has(albumId)) memory.art.set(albumId, artId);
  }
  if (typeof id === "string" && typeof record.albumId === "string" && typeof record.title === "string" && typeof record.duration === "number") {
    memory.tracks.set(id, record as unknown as Track);
  }
  for (const field of Object.values(record)) if (field && typeof field === "object") remember(memory, field, depth + 1);
}

type Method = (...args: any[]) => Promise<any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface OwnAdapter {
  methods: Partial<typeof api>;
  media: MediaBuilders;
  recentlyPlayed: () => Promise<Album[]>;
}

/**
 * The replacement methods. Each answer passes through the art and track memory; a 401 signs out
 * once (the page then loads afresh), and the error still reaches the caller.
 */
export function ownApi(connection: OwnServerConnection, source: Source, user: User, onSignedOut?: () => void): OwnAdapter {
  const memory: Memory = { art: new Map(), tracks: new Map() };
  let signedOut = false;
  const signOut =
    onSignedOut ??
    (() => void signOutOwn(false, `${serverName(connection)} signed this computer out. Sign in again to keep listening.`));

  function wrap<M extends Method>(method: M): M {
    return (async (...args: unknown[]) => {
      try {
        const answer = await method(...args);
        remember(memory, answer);
        return answer;
      } catch (error) {
        if (error instanceof ApiError && error.status === 401 && !signedOut) {
          signedOut = true;
          signOut();
        }
        throw error;
      }
    }) as M;
  }

  const none = { albums: [] };
  const methods = {
    me: async () => ({ user }),
    authStatus: async () => ({ ...OWN_AUTH_STATUS }),
    signout: async () => {
      await signOutOwn(true);
      return { ok: true };
    },
    stats: async () => ({ tracks: 0, uploadedTracks: 0, albums: 0, artists: 0, usedBytes: 0, quotaBytes: 0 }),
    albums: async (sort: string, from = "all", limit?: number | null, _place?: string | null, genre?: string | null) => {
      if (from === "household") return none;
      let albums = await source.albums(sort);
      if (genre) albums = albums.filter((album) => album.genre === genre);
      if (limit) albums = albums.slice(0, limit);
      return { albums };
    },
    genres: async (from = "all") => {
      if (from === "household") return { genres: [] };
      return { genres: genresOf(await source.albums("name")) };
    },
    artists: async (from = "all", sort = "name", _place?: string | null, genre?: string | null) => {
      if (from === "household") return { artists: [] };
      const artists = await source.artists(sort);
      return { artists: genre ? artistsWithGenre(artists, await source.albums("name"), genre) : artists };
    },
    tracks: async (query: { sort: string; from?: string; starred?: boolean; offset: number }) => {
      if (query.from === "household") return { tracks: [], total: 0 };
      return source.tracks({ sort: query.sort, from: "all", starred: Boolean(query.starred) }, query.offset);
    },
    album: (id: string) => source.album(String(id)),
    artist: (id: string) => source.artist(String(id)),
    search: (text: string) => source.search(text),
    playlist: (id: string) => source.playlist(String(id)),
    starred: () => source.starred(),
    playlists: async () => ({ playlists: await source.playlists(), madeForYou: { state: "off" } }),
    createPlaylist: async (name: string, ids: string[]) => {
      const made = await source.createPlaylist(name, ids);
      return { playlist: "playlist" in made ? made.playlist : made };
    },
    updatePlaylist: async (id: string, body: { name: string; comment?: string | null }) => {
      const info: { name?: string; comment?: string } = { name: body.name };
      if (body.comment !== undefined) info.comment = body.comment ?? "";
      await source.updatePlaylistInfo(String(id), info);
      return { playlist: (await source.playlist(String(id))).playlist };
    },
    setPlaylistTracks: (id: string, ids: string[]) => source.replacePlaylistTracks(String(id), ids),
    addToPlaylist: (id: string, ids: string[]) => source.addToPlaylist(String(id), ids),
    deletePlaylist: async (id: string) => {
      await source.deletePlaylist(String(id));
      return { ok: true };
    },
    star: async (type: string, id: string) => {
      await source.star(type, String(id), true);
      return { ok: true };
    },
    unstar: async (type: string, id: string) => {
      await source.star(type, String(id), false);
      return { ok: true };
    },
    play: async (trackId: string, stage: PlayStage) => {
      if (stage === "play") return { ok: true };
      await source.scrobble(trackId, stage !== "now");
      return { ok: true };
    },
    lyrics: async (id: string) => {
      const track = memory.tracks.get(String(id));
      return source.lyrics(track ? { id: track.id, artist: track.artist, title: track.title } : { id: String(id), artist: "", title: "" });
    },
  };

  const wrapped = Object.fromEntries(
    Object.entries(methods).map(([name, method]) => [name, wrap(method as Method)]),
  ) as unknown as Partial<typeof api>;

  const pageCaps: Caps = { original: true, flac: true, lossy: null, dataSaver: dataSaverFormat() };
  const caps = source.caps(pageCaps);
  const media: MediaBuilders = {
    artUrl: (id, size) => source.coverArtUrl(memory.art.get(id) ?? id, size),
    streamUrl: (id, quality) =>
      source.streamUrl(id, quality === "original" ? "original" : quality === "flac" ? "flac" : "data-saver", caps),
    downloadUrl: (id) => source.downloadUrl(id),
  };

  return { methods: wrapped, media, recentlyPlayed: wrap(() => source.recentlyPlayed()) };
}

/** Called once before the first render: switches the API client when an own server is connected. */
export async function startOwnServer(): Promise<OwnServerConnection | null> {
  let connection: OwnServerConnection | null = null;
  try {
    connection = (await desktopInfo())?.own ?? null;
  } catch {
    connection = null;
  }
  if (!connection) return null;
  setOwnServer(connection);
  const adapter = ownApi(connection, sourceFor(connection), await ownUser(connection));
  Object.assign(api, adapter.methods);
  installMedia(adapter.media);
  setRecentlyPlayedLoader(adapter.recentlyPlayed);
  return connection;
}
