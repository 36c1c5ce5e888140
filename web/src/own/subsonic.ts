// A Subsonic-compatible server (REST 1.16.1, JSON) as a source of the page's records. The page
// sends no user name, token or salt: the program adds them when it forwards "/own/" requests.
import { ApiError } from "../api/client";
import type { Album, Artist, Lyrics, Playlist, Track } from "../api/types";
import { extensionOf, qualityLabel } from "../formats/formats";
import {
  LOSSLESS_SUFFIXES,
  NO_LYRICS,
  albumBadge,
  chunks,
  contentTypeFor,
  emptyTrack,
  lyricsRecord,
  sortAlbums,
  sortTracks,
} from "./records";
import {
  LIBRARY_LIMIT,
  PAGE_SIZE,
  PLAYLIST_LOST,
  UNREACHABLE_OWN,
  fetchAnswer,
  type Caps,
  type Param,
  type Source,
  type StreamKind,
} from "./source";
import { isoTime, list, num, obj, positive, text, type Json } from "./values";

export type Params = Record<string, Param>;

const NO_SERVER = "No Navidrome, Jellyfin or other Subsonic server at that address.";
const WRONG_LOGIN = "Wrong username or password.";
const TRACKS_PAGE = 200;

/** The address of a call: base + "/rest/" + method + ".view" + the fixed and the call's parameters. */
export function subsonicAddress(base: string, method: string, params: Params = {}): string {
  const search = new URLSearchParams({ v: "1.16.1", c: "Sonvella", f: "json" });
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) for (const item of value) search.append(name, String(item));
    else search.append(name, String(value));
  }
  const name = method.endsWith(".view") ? method : `${method}.view`;
  return `${base}/rest/${name}?${search.toString()}`;
}

function failure(error: Json, httpStatus: number): ApiError {
  const code = num(error.code);
  const codeText = code === null ? undefined : String(code);
  switch (code) {
    case 40:
      return new ApiError(WRONG_LOGIN, 401, codeText);
    case 41:
      return new ApiError("This server does not accept token sign-in for this account.", 401, codeText);
    case 50:
      return new ApiError("Your account on this server is not allowed to do that.", 403, codeText);
    case 70:
      return new ApiError("Not found on the server.", 404, codeText);
    case 20:
    case 30:
      return new ApiError("This server speaks a Subsonic version the app does not support.", 500, codeText);
    default: {
      const message = text(error.message).trim();
      const said = message ? `The server said: ${/[.!?]$/.test(message) ? message : `${message}.`}` : "The server refused that.";
      return new ApiError(said, httpStatus >= 400 ? httpStatus : 500, codeText);
    }
  }
}

/** One call; answers the "subsonic-response" object of an "ok" answer. */
export async function subsonicCall(base: string, method: string, params: Params = {}): Promise<Json> {
  let answer: { status: number; text: string };
  try {
    answer = await fetchAnswer(subsonicAddress(base, method, params), {
      method: "GET",
      headers: { Accept: "application/json" },
      credentials: "same-origin",
    });
  } catch {
    throw new ApiError(UNREACHABLE_OWN, 0);
  }
  let body: Json | null = null;
  try {
    const parsed = JSON.parse(answer.text);
    if (parsed && typeof parsed === "object" && "subsonic-response" in parsed) body = obj(parsed["subsonic-response"]);
  } catch {
    body = null;
  }
  const httpOk = answer.status >= 200 && answer.status < 300;
  const failedAnswer = body !== null && typeof body.status === "string" && body.status !== "ok";
  if (!httpOk && !failedAnswer) {
    if (answer.status === 401) throw new ApiError(WRONG_LOGIN, 401);
    if (answer.status === 404) throw new ApiError(NO_SERVER, 404);
    throw new ApiError(`Something went wrong on the server (${answer.status}).`, answer.status);
  }
  if (body === null || typeof body.status !== "string") throw new ApiError(NO_SERVER, httpOk ? 500 : answer.status);
  if (body.status !== "ok") throw failure(obj(body.error), answer.status);
  return body;
}

export function subsonicTrack(raw: Json): Track {
  const suffix = (text(raw.suffix) || extensionOf(text(raw.path))).toLowerCase();
  const contentType = text(raw.contentType) || contentTypeFor(suffix);
  const bitDepth = positive(raw.bitDepth);
  const sonvella =
    LOSSLESS_SUFFIXES.has(suffix) ||
    ((suffix === "m4a" || suffix === "mp4") && (bitDepth !== null || /alac/i.test(contentType)));
  const albumArtists = list(raw.albumArtists);
  const artist = text(raw.artist) || text(raw.displayArtist);
  const genres = list(raw.genres);
  const track: Track = {
    ...emptyTrack(text(raw.id)),
    title: text(raw.title),
    artist,
    albumId: text(raw.albumId),
    album: text(raw.album),
    albumArtist: text(raw.displayAlbumArtist) || text(albumArtists[0]?.name) || artist,
    artistId: text(raw.artistId) || text(albumArtists[0]?.id),
    trackNo: positive(raw.track),
    discNo: positive(raw.discNumber),
    year: positive(raw.year),
    genre: text(raw.genre) || text(genres[0]?.name),
    duration: num(raw.duration) ?? 0,
    suffix,
    contentType,
    sonvella,
    bitRate: positive(raw.bitRate),
    bitDepth,
    sampleRate: positive(raw.samplingRate),
    size: num(raw.size),
    hasArt: text(raw.coverArt) !== "",
    artId: text(raw.coverArt),
    starred: raw.starred !== undefined && raw.starred !== null && raw.starred !== false,
  };
  track.badge = qualityLabel(track);
  return track;
}

export function subsonicAlbum(raw: Json, tracks: Track[] = []): Album {
  const badge = albumBadge(tracks);
  return {
    id: text(raw.id),
    name: text(raw.name) || text(raw.title),
    artist: text(raw.artist) || text(raw.displayArtist),
    artistId: text(raw.artistId),
    year: positive(raw.year),
    genre: text(raw.genre) || text(list(raw.genres)[0]?.name),
    trackCount: num(raw.songCount) ?? tracks.length,
    duration: num(raw.duration) ?? 0,
    badge: badge.badge,
    sonvella: badge.sonvella,
    hasArt: text(raw.coverArt) !== "",
    artVersion: 0,
    artId: text(raw.coverArt),
    starred: raw.starred !== undefined && raw.starred !== null && raw.starred !== false,
    createdAt: isoTime(raw.created),
    owner: null,
  };
}

export function subsonicArtist(raw: Json): Artist {
  return {
    id: text(raw.id),
    name: text(raw.name),
    albumCount: num(raw.albumCount) ?? 0,
    artAlbumId: "",
    artVersion: 0,
    artId: text(raw.coverArt),
    starred: raw.starred !== undefined && raw.starred !== null && raw.starred !== false,
    owner: null,
  };
}

export function subsonicPlaylist(raw: Json, username: string): Playlist {
  const owner = text(raw.owner);
  return {
    id: text(raw.id),
    name: text(raw.name),
    comment: text(raw.comment) || null,
    owner: owner && owner.toLowerCase() !== username.toLowerCase() ? { id: owner, name: owner } : null,
    songCount: num(raw.songCount) ?? 0,
    duration: num(raw.duration) ?? 0,
    artAlbumId: "",
    artVersion: 0,
    artId: text(raw.coverArt),
    createdAt: isoTime(raw.created),
    updatedAt: isoTime(raw.changed),
  };
}

const ALBUM_LIST_TYPES: Record<string, Params> = {
  recent: { type: "newest" },
  name: { type: "alphabeticalByName" },
  genre: { type: "alphabeticalByName" },
  artist: { type: "alphabeticalByArtist" },
  year: { type: "byYear", fromYear: 9999, toYear: 0 },
};

export interface SubsonicOptions {
  base: string;
  username: string;
}

export function subsonicSource({ base, username }: SubsonicOptions): Source {
  const call = (method: string, params?: Params) => subsonicCall(base, method, params);
  const tracksOf = (value: unknown) => list(value).map(subsonicTrack);

  async function playlist(id: string) {
    const answer = obj((await call("getPlaylist", { id })).playlist);
    const tracks = tracksOf(answer.entry);
    return { playlist: subsonicPlaylist(answer, username), tracks };
  }

  async function listPlaylists() {
    return list(obj((await call("getPlaylists")).playlists).playlist).map((raw) => subsonicPlaylist(raw, username));
  }

  async function addChunks(id: string, ids: string[][]) {
    for (const chunk of ids) await call("updatePlaylist", { playlistId: id, songIdToAdd: chunk });
  }

  return {
    async albums(sort) {
      const albums: Album[] = [];
      for (let offset = 0; offset < LIBRARY_LIMIT; ) {
        const size = Math.min(PAGE_SIZE, LIBRARY_LIMIT - offset);
        const answer = await call("getAlbumList2", { ...(ALBUM_LIST_TYPES[sort] ?? ALBUM_LIST_TYPES.name), size, offset });
        const page = list(obj(answer.albumList2).album).map((raw) => subsonicAlbum(raw));
        albums.push(...page);
        offset += page.length;
        if (page.length < size) break;
      }
      return sort === "genre" ? sortAlbums(albums, "genre") : albums;
    },
    async album(id) {
      const raw = obj((await call("getAlbum", { id })).album);
      const tracks = tracksOf(raw.song);
      return { album: subsonicAlbum(raw, tracks), tracks };
    },
    async artists() {
      const indexes = list(obj((await call("getArtists")).artists).index);
      return indexes.flatMap((index) => list(index.artist).map(subsonicArtist));
    },
    async artist(id) {
      const raw = obj((await call("getArtist", { id })).artist);
      const albums = list(raw.album)
        .map((album) => subsonicAlbum(album))
        .sort((a, b) => (a.year ?? 0) - (b.year ?? 0));
      return { artist: subsonicArtist(raw), albums };
    },
    async tracks(query, offset) {
      if (query.starred) {
        if (offset > 0) return { tracks: [], total: offset };
        const songs = sortTracks(tracksOf(obj((await call("getStarred2")).starred2).song), query.sort);
        return { tracks: songs, total: songs.length };
      }
      const answer = await call("search3", {
        query: "",
        artistCount: 0,
        albumCount: 0,
        songCount: TRACKS_PAGE,
        songOffset: offset,
      });
      let tracks = tracksOf(obj(answer.searchResult3).song);
      const full = tracks.length === TRACKS_PAGE;
      if (query.sort === "name") tracks = sortTracks(tracks, "name");
      return { tracks, total: offset + tracks.length + (full ? 1 : 0) };
    },
    async search(query) {
      const found = obj((await call("search3", { query, artistCount: 20, albumCount: 40, songCount: 50 })).searchResult3);
      return {
        artists: list(found.artist).map(subsonicArtist),
        albums: list(found.album).map((raw) => subsonicAlbum(raw)),
        tracks: tracksOf(found.song),
      };
    },
    playlists: listPlaylists,
    playlist,
    async starred() {
      const found = obj((await call("getStarred2")).starred2);
      return {
        tracks: tracksOf(found.song),
        albums: list(found.album).map((raw) => subsonicAlbum(raw)),
        artists: list(found.artist).map(subsonicArtist),
      };
    },
    async star(type, id, on) {
      const field = type === "album" ? "albumId" : type === "artist" ? "artistId" : "id";
      await call(on ? "star" : "unstar", { [field]: id });
    },
    async createPlaylist(name, ids) {
      const [first = [], ...rest] = chunks(ids);
      const answer = await call("createPlaylist", { name, songId: first });
      let id = text(obj(answer.playlist).id);
      if (!id) {
        const mine = (await listPlaylists())
          .filter((p) => p.name === name && p.owner === null)
          .sort((a, b) => (Date.parse(b.createdAt) || 0) - (Date.parse(a.createdAt) || 0));
        if (mine.length === 0) throw new ApiError(PLAYLIST_LOST, 500);
        id = mine[0].id;
      }
      if (rest.length === 0 && text(obj(answer.playlist).id)) {
        const raw = obj(answer.playlist);
        return { playlist: subsonicPlaylist(raw, username), tracks: tracksOf(raw.entry) };
      }
      await addChunks(id, rest);
      return playlist(id);
    },
    async addToPlaylist(id, ids) {
      await addChunks(id, chunks(ids));
      return playlist(id);
    },
    async replacePlaylistTracks(id, ids) {
      const [first = [], ...rest] = chunks(ids);
      await call("createPlaylist", { playlistId: id, songId: first });
      await addChunks(id, rest);
      return playlist(id);
    },
    async updatePlaylistInfo(id, info) {
      await call("updatePlaylist", { playlistId: id, name: info.name, comment: info.comment });
    },
    async deletePlaylist(id) {
      await call("deletePlaylist", { id });
    },
    async scrobble(id, submission, time) {
      await call("scrobble", { id, submission, time });
    },
    async recentlyPlayed() {
      const answer = await call("getAlbumList2", { type: "recent", size: 18 });
      return list(obj(answer.albumList2).album).map((raw) => subsonicAlbum(raw));
    },
    async lyrics(track): Promise<Lyrics> {
      try {
        const entries = list(obj((await call("getLyricsBySongId", { id: track.id })).lyricsList).structuredLyrics);
        const withLines = entries.filter((entry) => list(entry.line).length > 0);
        const entry = withLines.find((e) => e.synced === true) ?? withLines[0];
        if (!entry) return NO_LYRICS;
        const offset = num(entry.offset) ?? 0;
        const synced = entry.synced === true;
        return lyricsRecord(
          list(entry.line).map((line) => ({
            text: text(line.value),
            timeMs: Math.max(0, Math.round((num(line.start) ?? 0) - offset)),
          })),
          synced,
        );
      } catch (error) {
        if (!(error instanceof ApiError) || error.status === 0 || error.status === 401) throw error;
        const answer = await call("getLyrics", { artist: track.artist, title: track.title });
        return lyricsRecord([{ text: text(obj(answer.lyrics).value) }], false);
      }
    },
    caps(page: Caps): Caps {
      return { ...page, flac: false, lossy: "mp3", dataSaver: "mp3" };
    },
    streamUrl(id, kind: StreamKind) {
      if (kind === "original") return subsonicAddress(base, "stream", { id, format: "raw" });
      if (kind === "data-saver") return subsonicAddress(base, "stream", { id, format: "mp3", maxBitRate: 128 });
      return subsonicAddress(base, "stream", { id, format: "mp3", maxBitRate: 320 });
    },
    downloadUrl: (id) => subsonicAddress(base, "download", { id }),
    coverArtUrl: (id, size) => subsonicAddress(base, "getCoverArt", { id, size: Math.round(size) }),
  };
}

