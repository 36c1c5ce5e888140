// The changes a batch makes, each a request plus the way to take it back. Music on this computer
// keeps a copy of every file an edit changes, and its undo puts back the newest edit of an album;
// music in the Kestle is put back by sending the old values again.
import { api } from "../api/methods";
import { editErrorText } from "./edit_errors";
import { matchErrorText } from "./match";
import { retryBusy, type FixResult } from "./batch";

export interface FixAlbum {
  id: string;
  name?: string | null;
  artist?: string | null;
  year?: number | null;
  genre?: string | null;
  location?: string | null;
}

export interface FixSong {
  id: string;
  title?: string | null;
  artist?: string | null;
  discNo?: number | null;
  albumId?: string;
  album?: string | null;
  location?: string | null;
  extra?: Record<string, unknown> | null;
}

type Api = Pick<typeof api, "editAlbum" | "editTrack" | "undoMatch" | "applyMatch" | "artFromOption" | "removeArt" | "album">;

const isLocal = (item: { location?: string | null }) => item.location === "computer";
// A match or undo answers {album: detail, match}, an album edit the detail {album, tracks}, a cover the summary.
const albumIdOf = (answer: any, fallback: string): string => answer?.album?.album?.id ?? answer?.album?.id ?? answer?.id ?? fallback; // eslint-disable-line @typescript-eslint/no-explicit-any

/** Calls the request, turning a refusal into its sentence for the batch's row. */
async function attempt<T>(call: () => Promise<T>, text: (error: unknown) => string = editErrorText): Promise<T> {
  try {
    return await retryBusy(call);
  } catch (error) {
    throw new Error(text(error));
  }
}

/** Puts back the newest edit of a local album `times` times; answers the album's last id. */
async function undoNewest(client: Api, albumId: string, times: number): Promise<string> {
  let id = albumId;
  for (let i = 0; i < times; i++) id = albumIdOf(await attempt(() => client.undoMatch(id), matchErrorText), id);
  return id;
}

function oldValues(changes: Record<string, unknown>, before: Record<string, unknown>): Record<string, unknown> {
  const old: Record<string, unknown> = {};
  for (const key of Object.keys(changes)) {
    if (key === "tags") {
      const tags = changes.tags as Record<string, unknown>;
      const extra = (before.extra ?? {}) as Record<string, unknown>;
      old.tags = Object.fromEntries(Object.keys(tags).map((tag) => [tag, extra[tag] ?? null]));
    } else {
      old[key] = before[key === "albumArtist" ? "artist" : key] ?? null;
    }
  }
  return old;
}

export function makeFixes(client: Api = api) {
  /**
   * One album edit. A year or a genre that gives a Kestle album a new id is put back under that id:
   * the old value takes it back where it was. An edit of several members whose album joined
   * another one (`refuseJoined`) stays, as putting back its values would move the other album's songs too.
   */
  const changeAlbum = async (
    album: FixAlbum,
    changes: Record<string, unknown>,
    albumExtra: Record<string, unknown> | null | undefined,
    refuseJoined: boolean,
  ): Promise<FixResult> => {
    const answer = await attempt(() => client.editAlbum(album.id, changes));
    const albumId = albumIdOf(answer, album.id);
    const name = answer?.album?.name ?? album.name ?? undefined;
    const undo = async () => {
      if (isLocal(album)) return undoNewest(client, albumId, 1);
      if (refuseJoined && albumId !== album.id) throw new Error("It joined another album, so it stays as it is");
      return attempt(() => client.editAlbum(albumId, oldValues(changes, { ...album, extra: albumExtra ?? {} })));
    };
    return { albumId, name, undo };
  };

  return {
    setYear: (album: FixAlbum, year: number | null) => changeAlbum(album, { year }, null, false),
    setGenre: (album: FixAlbum, genre: string | null) => changeAlbum(album, { genre }, null, false),
    editAlbum: (album: FixAlbum, changes: Record<string, unknown>, albumExtra?: Record<string, unknown> | null) =>
      changeAlbum(album, changes, albumExtra, true),

    async setCoverFromOption(album: FixAlbum, option: { source: string; key: string }): Promise<FixResult> {
      const answer = await attempt(() => client.artFromOption(album.id, { source: option.source, key: option.key, embed: false }));
      const albumId = albumIdOf(answer, album.id);
      const undo = () => (isLocal(album) ? undoNewest(client, albumId, 1) : attempt(() => client.removeArt(albumId)));
      return { albumId, name: album.name ?? undefined, undo };
    },

    async applyRelease(album: FixAlbum, releaseMbid: string): Promise<FixResult> {
      const answer = await attempt(() => client.applyMatch(album.id, releaseMbid), matchErrorText);
      const albumId = albumIdOf(answer, album.id);
      return { albumId, name: answer?.album?.album?.name ?? album.name ?? undefined, undo: () => undoNewest(client, albumId, 1) };
    },

    async editSong(song: FixSong, changes: Record<string, unknown>): Promise<FixResult> {
      const answer = await attempt(() => client.editTrack(song.id, changes));
      const albumId = answer?.albumId ?? song.albumId ?? "";
      const undo = () =>
        isLocal(song)
          ? undoNewest(client, albumId, 1)
          : attempt(() => client.editTrack(song.id, oldValues(changes, { ...song, extra: song.extra ?? {} })));
      return { albumId, name: song.album ?? undefined, undo };
    },

    /**
     * The album artist and every song credited to the old name. Several requests: when one fails
     * part-way, the steps that did finish are put back, newest first, before the item is reported
     * failed, so a failed item never leaves a half-renamed album without an undo.
     */
    async renameArtist(album: FixAlbum, from: string, to: string): Promise<FixResult> {
      const steps: (() => Promise<unknown>)[] = [];
      let albumId = album.id;
      try {
        const detail = await attempt(() => client.album(album.id));
        const tracks: FixSong[] = (detail?.tracks ?? []).filter((track: FixSong) => track.artist === from);
        const answer = await attempt(() => client.editAlbum(album.id, { albumArtist: to }));
        albumId = albumIdOf(answer, album.id);
        const afterAlbum = albumId;
        steps.push(() =>
          isLocal(album)
            ? undoNewest(client, albumId, 1).then((id) => (albumId = id))
            : afterAlbum !== album.id
              ? Promise.reject(new Error("It joined another album, so its album artist stays"))
              : attempt(() => client.editAlbum(afterAlbum, { albumArtist: from })),
        );
        for (const track of tracks) {
          const edited = await attempt(() => client.editTrack(track.id, { artist: to }));
          albumId = edited?.albumId ?? albumId;
          steps.push(() =>
            isLocal(album)
              ? undoNewest(client, albumId, 1).then((id) => (albumId = id))
              : attempt(() => client.editTrack(track.id, { artist: from })),
          );
        }
      } catch (error) {
        const reason = error instanceof Error ? error.message : String(error);
        try {
          for (const step of [...steps].reverse()) await step();
        } catch (undoError) {
          const why = undoError instanceof Error ? undoError.message : String(undoError);
          throw new Error(`${reason} What had changed couldn't be put back: ${why}`);
        }
        throw new Error(reason);
      }
      const finalId = albumId;
      return {
        albumId: finalId,
        name: album.name ?? undefined,
        undo: async () => {
          albumId = finalId;
          for (const step of [...steps].reverse()) await step();
        },
      };
    },
  };
}

export type Fixes = ReturnType<typeof makeFixes>;
