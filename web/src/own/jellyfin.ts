// A Jellyfin server as a source of the page's records, through its HTTP interface. The program
// adds the access token when it forwards "/own/" requests.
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
  sortAlbumTracks,
  sortAlbums,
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

type Query = Record<string, Param>;

const TICKS_PER_SECOND = 10_000_000;
const TICKS_PER_MS = 10_000;
const TRACK_FIELDS = "MediaSources,Path,Genres,DateCreated";
const ALBUM_FIELDS = "Genres,DateCreated,ChildCount";
const LOSSLESS_CODEC = /^(flac|alac|ape|wavpack|tta|truehd|mlp|pcm_|dsd_)/i;

export interface JellyfinOptions {
  base: string;
  userId: string;
  username: string;
  deviceId: string;
  token: string;
}

/** Base + path + "?" + the parameters that have a value, lists joined with commas. */
export function jellyfinAddress(base: string, path: string, query: Query = {}): string {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === "") continue;
    search.append(name, Array.isArray(value) ? value.join(",") : String(value));
  }
  const params = search.toString();
  return `${base.replace(/\/+$/, "")}${path}${params ? `?${params}` : ""}`;
}

export function jellyfinAuthorization(deviceId: string, token: string): string {
  const fields: [string, string][] = [
    ["Client", "Sonvella"],
    ["Device", "iPhone"],
    ["DeviceId", deviceId],
    ["Version", "0.0.0"],
  ];
  if (token) fields.push(["Token", token]);
  return `MediaBrowser ${fields.map(([name, value]) => `${name}="${encodeURIComponent(value)}"`).join(", ")}`;
}

function statusError(status: number): ApiError {
  if (status === 401) return new ApiError("Your server signed this phone out. Sign in again.", 401);
  if (status === 403) return new ApiError("Your account on this server is not allowed to do that.", 403);
  if (status === 404) return new ApiError("Not found on the server.", 404);
  return new ApiError(`Something went wrong on the server (${status}).`, status);
}

function trackNumberFromPath(path: string): number | null {
  const name = path.split(/[\\/]/).pop() ?? "";
  const match = /^(\d{1,3})[ ._-]/.exec(name);
  return match ? Number(match[1]) : null;
}

function containerSuffix(container: string): string {
  const entries = container.toLowerCase().split(",").map((e) => e.trim()).filter(Boolean);
  if (entries.length > 1) return entries.includes("m4a") ? "m4a" : entries[0];
  return entries[0] ?? "";
}

const hasPrimary = (item: Json) => text(obj(item.ImageTags).Primary) !== "";

export function jellyfinTrack(item: Json): Track {
  const source = list(item.MediaSources)[0] ?? {};
  const stream = list(source.MediaStreams).find((s) => text(s.Type) === "Audio") ?? {};
  const suffix =
    extensionOf(text(source.Path)) || extensionOf(text(item.Path)) || containerSuffix(text(source.Container) || text(item.Container));
  const codec = text(stream.Codec);
  const sonvella = codec ? LOSSLESS_CODEC.test(codec) : LOSSLESS_SUFFIXES.has(suffix);
  const bits = positive(stream.BitRate) ?? positive(source.Bitrate);
  const artists = (Array.isArray(item.Artists) ? item.Artists : []).map(text).filter(Boolean);
  const albumArtists = list(item.AlbumArtists);
  const artist = artists.join(", ") || text(item.AlbumArtist);
  const genres = Array.isArray(item.Genres) ? item.Genres.map(text) : [];
  const ticks = num(item.RunTimeTicks);
  const track: Track = {
    ...emptyTrack(text(item.Id)),
    title: text(item.Name),
    artist,
    albumId: text(item.AlbumId),
    album: text(item.Album),
    albumArtist: text(item.AlbumArtist) || text(albumArtists[0]?.Name) || artist,
    artistId: text(list(item.ArtistItems)[0]?.Id) || text(albumArtists[0]?.Id),
    trackNo: positive(item.IndexNumber) ?? trackNumberFromPath(text(source.Path) || text(item.Path)),
    discNo: positive(item.ParentIndexNumber),
    year: positive(item.ProductionYear),
    genre: genres[0] ?? "",
    duration: ticks !== null ? ticks / TICKS_PER_SECOND : 0,
    suffix,
    contentType: contentTypeFor(suffix),
    sonvella,
    bitRate: bits !== null ? Math.round(bits / 1000) : null,
    bitDepth: positive(stream.BitDepth),
    sampleRate: positive(stream.SampleRate),
    size: num(source.Size),
    starred: obj(item.UserData).IsFavorite === true,
  };
  track.artId = text(item.AlbumPrimaryImageTag) ? track.albumId : hasPrimary(item) ? track.id : "";
  track.hasArt = track.artId !== "";
  track.badge = qualityLabel(track);
  return track;
}

export function jellyfinAlbum(item: Json, tracks: Track[] = []): Album {
  const badge = albumBadge(tracks);
  const artists = (Array.isArray(item.Artists) ? item.Artists : []).map(text).filter(Boolean);
  const genres = Array.isArray(item.Genres) ? item.Genres.map(text) : [];
  const ticks = num(item.RunTimeTicks);
  return {
    id: text(item.Id),
    name: text(item.Name),
    artist: text(item.AlbumArtist) || artists.join(", "),
    artistId: text(list(item.AlbumArtists)[0]?.Id) || text(list(item.ArtistItems)[0]?.Id),
    year: positive(item.ProductionYear),
    genre: genres[0] ?? "",
    trackCount: num(item.ChildCount) ?? num(item.SongCount) ?? tracks.length,
    duration: ticks !== null ? ticks / TICKS_PER_SECOND : 0,
    badge: badge.badge,
    sonvella: badge.sonvella,
    hasArt: hasPrimary(item),
    artVersion: 0,
    artId: hasPrimary(item) ? text(item.Id) : "",
    starred: obj(item.UserData).IsFavorite === true,
    createdAt: isoTime(item.DateCreated),
    owner: null,
  };
}

export function jellyfinArtist(item: Json): Artist {
  return {
    id: text(item.Id),
    name: text(item.Name),
    albumCount: num(item.AlbumCount) ?? num(item.ChildCount) ?? 0,
    artAlbumId: "",
    artVersion: 0,
    artId: hasPrimary(item) ? text(item.Id) : "",
    starred: obj(item.UserData).IsFavorite === true,
    owner: null,
  };
}

export function jellyfinPlaylist(item: Json, songCount?: number): Playlist {
  const created = isoTime(item.DateCreated);
  const ticks = num(item.RunTimeTicks);
  return {
    id: text(item.Id),
    name: text(item.Name),
    comment: null,
    owner: null,
    songCount: songCount ?? num(item.ChildCount) ?? num(item.SongCount) ?? 0,
    duration: ticks !== null ? ticks / TICKS_PER_SECOND : 0,
    artAlbumId: "",
    artVersion: 0,
    artId: hasPrimary(item) ? text(item.Id) : "",
    createdAt: created,
    updatedAt: isoTime(item.DateLastMediaAdded) || created,
  };
}

const ALBUM_SORTS: Record<string, Query> = {
  recent: { SortBy: "DateCreated,SortName", SortOrder: "Descending,Ascending" },
  name: { SortBy: "SortName" },
  artist: { SortBy: "AlbumArtist,SortName" },
  year: { SortBy: "ProductionYear,SortName", SortOrder: "Descending,Ascending" },
  genre: { SortBy: "SortName" },
};

const TRACK_SORTS: Record<string, Query> = {
  name: { SortBy: "Name" },
  artist: { SortBy: "Artist,Album,ParentIndexNumber,IndexNumber" },
  genre: { SortBy: "Artist,Album,ParentIndexNumber,IndexNumber" },
  album: { SortBy: "Album,ParentIndexNumber,IndexNumber" },
  recent: { SortBy: "DateCreated,SortName", SortOrder: "Descending,Ascending" },
};

function lyricsFromJellyfin(answer: Json): Lyrics {
  const metadata = obj(answer.Metadata);
  const lines = list(answer.Lyrics);
  const offsetMs = (num(metadata.Offset) ?? 0) / TICKS_PER_MS;
  const synced = metadata.IsSynced === true || (metadata.IsSynced !== false && lines.some((line) => num(line.Start) !== null));
  return lyricsRecord(
    lines.map((line) => ({
      text: text(line.Text),
      timeMs: Math.max(0, Math.round((num(line.Start) ?? 0) / TICKS_PER_MS - offsetMs)),
    })),
    synced,
  );
}

export function jellyfinSource(options: JellyfinOptions): Source {
  const { base, userId, deviceId, token } = options;

  async function call(method: string, path: string, query: Query = {}, body?: unknown): Promise<unknown> {
    const headers: Record<string, string> = {
      Accept: "application/json",
      Authorization: jellyfinAuthorization(deviceId, token),
    };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    let answer: { status: number; text: string };
    try {
      answer = await fetchAnswer(jellyfinAddress(base, path, query), {
        method,
        headers,
        credentials: "same-origin",
        body: body !== undefined ? JSON.stringify(body) : undefined,
      });
    } catch {
      throw new ApiError(UNREACHABLE_OWN, 0);
    }
    if (answer.status < 200 || answer.status > 299) throw statusError(answer.status);
    if (answer.text === "") return null;
    try {
      return JSON.parse(answer.text);
    } catch {
      throw new ApiError("The server sent a reply the app could not read.", 502);
    }
  }

  async function items(query: Query): Promise<{ items: Json[]; total: number }> {
    const answer = obj(await call("GET", "/Items", { userId, Recursive: true, EnableTotalRecordCount: true, ...query }));
    return { items: list(answer.Items), total: num(answer.TotalRecordCount) ?? 0 };
  }

  async function allPages(fetchPage: (start: number, limit: number) => Promise<{ items: Json[]; total: number }>) {
    const all: Json[] = [];
    for (let start = 0; start < LIBRARY_LIMIT; ) {
      const limit = Math.min(PAGE_SIZE, LIBRARY_LIMIT - start);
      const page = await fetchPage(start, limit);
      all.push(...page.items);
      start += page.items.length;
      if (page.items.length < limit || start >= page.total) break;
    }
    return all;
  }

  async function item(id: string, fields: string): Promise<Json> {
    try {
      return obj(await call("GET", `/Items/${encodeURIComponent(id)}`, { userId, Fields: fields }));
    } catch (error) {
      if (error instanceof ApiError && error.status === 400) throw new ApiError("Not found on the server.", 404);
      throw error;
    }
  }

  const trackItems = async (query: Query) =>
    (await items({ IncludeItemTypes: "Audio", Fields: TRACK_FIELDS, ...query })).items.map(jellyfinTrack);

  async function playlist(id: string) {
    const [raw, entries] = await Promise.all([
      item(id, "ChildCount,DateCreated,DateLastMediaAdded"),
      call("GET", `/Playlists/${encodeURIComponent(id)}/Items`, { userId, Fields: TRACK_FIELDS }),
    ]);
    const tracks = list(obj(entries).Items)
      .filter((entry) => text(entry.MediaType) === "Audio" || text(entry.Type) === "Audio")
      .map(jellyfinTrack);
    return { playlist: jellyfinPlaylist(raw, tracks.length), tracks };
  }

  async function addChunks(id: string, groups: string[][]) {
    for (const ids of groups) {
      await call("POST", `/Playlists/${encodeURIComponent(id)}/Items`, { ids, userId });
    }
  }

  async function albumsByIds(ids: string[]): Promise<Album[]> {
    if (ids.length === 0) return [];
    const found = (await items({ Ids: ids, Fields: ALBUM_FIELDS })).items.map((raw) => jellyfinAlbum(raw));
    const byId = new Map(found.map((album) => [album.id, album]));
    return ids.map((id) => byId.get(id)).filter((album): album is Album => album !== undefined);
  }

  return {
    async albums(sort) {
      const raw = await allPages((StartIndex, Limit) =>
        items({ IncludeItemTypes: "MusicAlbum", Fields: ALBUM_FIELDS, StartIndex, Limit, ...(ALBUM_SORTS[sort] ?? ALBUM_SORTS.name) }),
      );
      const albums = raw.map((entry) => jellyfinAlbum(entry));
      return sort === "year" || sort === "genre" ? sortAlbums(albums, sort) : albums;
    },
    async album(id) {
      const [raw, tracks] = await Promise.all([
        item(id, ALBUM_FIELDS),
        trackItems({ ParentId: id, SortBy: "ParentIndexNumber,IndexNumber,SortName" }),
      ]);
      const sorted = sortAlbumTracks(tracks);
      return { album: jellyfinAlbum(raw, sorted), tracks: sorted };
    },
    async artists() {
      const raw = await allPages(async (StartIndex, Limit) => {
        const answer = obj(
          await call("GET", "/Artists/AlbumArtists", { userId, SortBy: "SortName", Fields: "ChildCount", StartIndex, Limit }),
        );
        return { items: list(answer.Items), total: num(answer.TotalRecordCount) ?? 0 };
      });
      return raw.map(jellyfinArtist);
    },
    async artist(id) {
      const raw = await item(id, "ChildCount");
      let albums = (await items({ IncludeItemTypes: "MusicAlbum", Fields: ALBUM_FIELDS, AlbumArtistIds: id })).items;
      if (albums.length === 0) {
        albums = (await items({ IncludeItemTypes: "MusicAlbum", Fields: ALBUM_FIELDS, ArtistIds: id })).items;
      }
      const records = albums.map((entry) => jellyfinAlbum(entry)).sort((a, b) => (a.year ?? 0) - (b.year ?? 0));
      return { artist: { ...jellyfinArtist(raw), albumCount: records.length }, albums: records };
    },
    async tracks(query, offset) {
      const answer = await items({
        IncludeItemTypes: "Audio",
        Fields: TRACK_FIELDS,
        Filters: query.starred ? "IsFavorite" : undefined,
        StartIndex: offset,
        Limit: 200,
        ...(TRACK_SORTS[query.sort] ?? TRACK_SORTS.name),
      });
      return { tracks: answer.items.map(jellyfinTrack), total: answer.total };
    },
    async search(query) {
      if (query.trim() === "") return { artists: [], albums: [], tracks: [] };
      const [artists, albums, tracks] = await Promise.all([
        items({ IncludeItemTypes: "MusicArtist", searchTerm: query, Limit: 20 }),
        items({ IncludeItemTypes: "MusicAlbum", searchTerm: query, Limit: 40, Fields: ALBUM_FIELDS }),
        items({ IncludeItemTypes: "Audio", searchTerm: query, Limit: 50, Fields: TRACK_FIELDS }),
      ]);
      return {
        artists: artists.items.map(jellyfinArtist),
        albums: albums.items.map((raw) => jellyfinAlbum(raw)),
        tracks: tracks.items.map(jellyfinTrack),
      };
    },
    async playlists() {
      const answer = await items({
        IncludeItemTypes: "Playlist",
        Fields: "ChildCount,DateCreated,DateLastMediaAdded",
        SortBy: "SortName",
      });
      return answer.items.filter((raw) => text(raw.MediaType) !== "Video").map((raw) => jellyfinPlaylist(raw));
    },
    playlist,
    async starred() {
      const [tracks, albums, artists] = await Promise.all([
        items({ IncludeItemTypes: "Audio", Filters: "IsFavorite", Fields: TRACK_FIELDS }),
        items({ IncludeItemTypes: "MusicAlbum", Filters: "IsFavorite", Fields: ALBUM_FIELDS }),
        items({ IncludeItemTypes: "MusicArtist", Filters: "IsFavorite" }),
      ]);
      return {
        tracks: tracks.items.map(jellyfinTrack),
        albums: albums.items.map((raw) => jellyfinAlbum(raw)),
        artists: artists.items.map(jellyfinArtist),
      };
    },
    async star(_type, id, on) {
      await call(on ? "POST" : "DELETE", `/UserFavoriteItems/${encodeURIComponent(id)}`, { userId });
    },
    async createPlaylist(name, ids) {
      const [first = [], ...rest] = chunks(ids);
      const answer = obj(await call("POST", "/Playlists", {}, { Name: name, Ids: first, UserId: userId, MediaType: "Audio" }));
      const id = text(answer.Id);
      if (!id) throw new ApiError(PLAYLIST_LOST, 500);
      await addChunks(id, rest);
      return playlist(id);
    },
    async addToPlaylist(id, ids) {
      await addChunks(id, chunks(ids));
      return playlist(id);
    },
    async replacePlaylistTracks(id, ids) {
      await call("POST", `/Playlists/${encodeURIComponent(id)}`, {}, { Ids: ids });
      return playlist(id);
    },
    async updatePlaylistInfo(id, info) {
      if (info.comment) throw new ApiError("Jellyfin playlists have no description.", 501);
      if (info.name !== undefined) await call("POST", `/Playlists/${encodeURIComponent(id)}`, {}, { Name: info.name });
    },
    async deletePlaylist(id) {
      await call("DELETE", `/Items/${encodeURIComponent(id)}`);
    },
    async scrobble(id, submission, time) {
      if (submission) {
        const datePlayed = new Date(time ?? Date.now()).toISOString();
        await call("POST", `/UserPlayedItems/${encodeURIComponent(id)}`, { userId, datePlayed });
      } else {
        await call("POST", "/Sessions/Playing", {}, {
          ItemId: id,
          PositionTicks: 0,
          CanSeek: true,
          PlayMethod: "DirectStream",
          IsPaused: false,
        });
      }
    },
    async recentlyPlayed() {
      const played = await items({
        IncludeItemTypes: "Audio",
        Filters: "IsPlayed",
        SortBy: "DatePlayed",
        SortOrder: "Descending",
        Limit: 150,
      });
      const ids: string[] = [];
      for (const raw of played.items) {
        const albumId = text(raw.AlbumId);
        if (albumId && !ids.includes(albumId)) ids.push(albumId);
        if (ids.length === 18) break;
      }
      return albumsByIds(ids);
    },
    async lyrics(track) {
      try {
        return lyricsFromJellyfin(obj(await call("GET", `/Audio/${encodeURIComponent(track.id)}/Lyrics`)));
      } catch (error) {
        if (error instanceof ApiError && error.status === 404) return NO_LYRICS;
        throw error;
      }
    },
    caps: (page: Caps) => page,
    streamUrl(id, kind: StreamKind, caps: Caps) {
      const path = `/Audio/${encodeURIComponent(id)}`;
      if (kind === "original") return jellyfinAddress(base, `${path}/stream`, { static: true, deviceId, ApiKey: token || undefined });
      if (kind === "flac") return jellyfinAddress(base, `${path}/stream.flac`, { audioCodec: "flac", deviceId });
      const format = kind === "lossy" ? caps.lossy ?? caps.dataSaver : caps.dataSaver;
      const [extension, codec] = format === "opus" ? ["ogg", "opus"] : format === "mp3" ? ["mp3", "mp3"] : ["aac", "aac"];
      return jellyfinAddress(base, `${path}/stream.${extension}`, { audioCodec: codec, audioBitRate: 128 * 1000, deviceId });
    },
    downloadUrl: (id) => jellyfinAddress(base, `/Items/${encodeURIComponent(id)}/Download`),
    coverArtUrl: (id, size) => {
      const n = Math.round(size);
      return jellyfinAddress(base, `/Items/${encodeURIComponent(id)}/Images/Primary`, { fillWidth: n, fillHeight: n, quality: 90 });
    },
  };
}
