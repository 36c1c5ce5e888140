// The items of the album, playlist and artist menus (dropdown and context menu alike). Tracks are
// fetched only when an action needs them; a failed fetch shows its text and acts on no tracks.
import { errorText } from "../api/client";
import { api } from "../api/methods";
import type { Owner } from "../api/types";
import { afterStarSettled } from "../cache/invalidation";
import { commandErrorText, libraryReveal } from "../native/commands";
import { getPlayer, shuffleTracks, type PlayerTrack, type QueueSource } from "../player";
import { openAddToPlaylist } from "../playlists/add_to_playlist";
import { deleteTarget } from "../edit/delete_album";
import { openAlbumDelete } from "../edit/delete_dialogs";
import { openReplaceCover } from "../edit/replace_cover";
import { addToPlayerLabel, openAddToPlayer } from "../sync/add_to_player";
import { startRadio } from "../radio/start_radio";
import { addToKestleMenuItem } from "../online/add_to_kestle";
import { checkKestle } from "../online/hooks";
import type { KestleCounts } from "../online/status";
import { refreshContextMenu } from "../ui/context_menu";
import { fileManagerName } from "../services/platform";
import { toast } from "../services/toast";
import type { MenuItem } from "../ui/menu_model";
import { albumTracks, artistTracks, playlistTracks } from "./fetch_tracks";
import type { MenuContext } from "./menu_context";
import { kestleArtistId, mayHaveKestleArtist } from "./kestle_artist";
import { isLocal } from "./song_menu";

export interface AlbumLike {
  id: string;
  name: string;
  artist?: string;
  artistId?: string;
  hasArt?: boolean;
  artVersion?: number;
  trackCount?: number;
  onlineAlbumId?: string | null;
  starred?: boolean;
  owner?: Owner | null;
  place?: string;
  location?: string;
}

async function tracksOrNothing(fetch: () => Promise<PlayerTrack[]>): Promise<PlayerTrack[]> {
  try {
    return await fetch();
  } catch (error) {
    toast(errorText(error), "error");
    return [];
  }
}

/** Play, Shuffle, Play next and Add to queue over the fetched tracks. */
export function playItems(name: string, source: QueueSource, fetch: () => Promise<PlayerTrack[]>, withNext = true): MenuItem[] {
  const withTracks = (act: (tracks: PlayerTrack[]) => void) => async () => {
    const tracks = await tracksOrNothing(fetch);
    if (tracks.length > 0) act(tracks);
  };
  const items: MenuItem[] = [
    { label: "Play", onSelect: withTracks((tracks) => getPlayer().playTracks(tracks, 0, source)) },
    { label: "Shuffle", onSelect: withTracks((tracks) => getPlayer().playTracks(shuffleTracks(tracks), 0, source)) },
  ];
  if (withNext) {
    items.push({
      label: "Play next",
      onSelect: withTracks((tracks) => {
        getPlayer().playNext(tracks);
        toast(`${name} plays next`);
      }),
    });
  }
  items.push({
    label: "Add to queue",
    onSelect: withTracks((tracks) => {
      getPlayer().addToQueue(tracks);
      toast(`Added ${name} to the queue`);
    }),
  });
  return items;
}

function starItem(kind: "album" | "artist", id: string, starred: boolean, context: MenuContext): MenuItem {
  return {
    label: starred ? "Remove from Favorites" : "Add to Favorites",
    separated: true,
    onSelect: async () => {
      try {
        await (starred ? api.unstar(kind, id) : api.star(kind, id));
      } catch (error) {
        toast(errorText(error), "error");
      } finally {
        void afterStarSettled(context.client);
      }
    },
  };
}

export function albumMenuItems(album: AlbumLike, context: MenuContext): MenuItem[] {
  const local = isLocal(album);
  const items = playItems(album.name, { type: "album", id: album.id }, () => albumTracks(context.client, album.id));
  if (!local && !context.own) {
    items.push({ label: "Start radio", onSelect: () => void startRadio(context.client, "album", album.id, context.navigate) });
    items.push({
      label: "Add to playlist",
      onSelect: async () => {
        const tracks = await tracksOrNothing(() => albumTracks(context.client, album.id));
        openAddToPlaylist(tracks.map((track) => track.id), album.name);
      },
    });
    // A household member's album can't go on the user's players: only what they own syncs.
    if (!album.owner) items.push({ label: addToPlayerLabel(), onSelect: () => openAddToPlayer([{ kind: "album", id: album.id }], album.name) });
  }
  items.push(starItem("album", album.id, Boolean(album.starred), context));
  if (album.artistId) items.push({ label: "Go to artist", onSelect: () => context.navigate(`/artists/${encodeURIComponent(album.artistId!)}`) });
  items.push({ label: "Album page", onSelect: () => context.navigate(`/albums/${encodeURIComponent(album.id)}`) });
  const reveal = `Show in ${fileManagerName()}`;
  if (local) {
    items.push({
      label: reveal,
      onSelect: () => void libraryReveal(album.id).catch((failure) => toast(commandErrorText(failure), "error")),
    });
  }
  items.push(...albumEditItems(album, context));
  if (local && !album.owner && context.storage && !context.own) void addKestleEntryWhenChecked(album, items, reveal);
  return items;
}

/**
 * The put-online entry ("Add to Kestle" or "Add {n songs} to Kestle") once the program's check has
 * answered: it goes after the entry labelled `after`, and an open context menu showing `items` is
 * drawn again. A failed check adds nothing.
 */
export async function addKestleEntryWhenChecked(album: { id: string; name: string }, items: MenuItem[], after: string): Promise<void> {
  let counts: KestleCounts;
  try {
    counts = await checkKestle(album.id);
  } catch {
    return;
  }
  const item = addToKestleMenuItem(album, counts);
  if (!item) return;
  items.splice(items.findIndex((entry) => entry.label === after) + 1, 0, item);
  refreshContextMenu(items);
}

/** "Replace cover" for an album; the dialog searches and sets covers on either side. */
export function replaceCoverItem(album: AlbumLike): MenuItem {
  return {
    label: "Replace cover",
    onSelect: () =>
      openReplaceCover({
        id: album.id,
        name: album.name,
        artist: album.artist ?? "",
        hasArt: album.hasArt !== false,
        artVersion: album.artVersion ?? 0,
        trackCount: album.trackCount ?? 0,
      }),
  };
}

/** "Edit album", "Replace cover" and "Delete…": the changes an album's own menus offer. */
export function albumEditItems(album: AlbumLike, context: MenuContext, onDeleted?: (left: { kestle: string | null; here: string | null }) => void): MenuItem[] {
  const items: MenuItem[] = [];
  const own = !album.owner && !context.own;
  if (own) {
    items.push({ label: "Edit album", separated: true, onSelect: () => context.navigate(`/albums/${encodeURIComponent(album.id)}/edit`) });
    if (!(isLocal(album) && album.place !== "both")) items.push(replaceCoverItem(album));
  }
  const target = deleteTarget(album, context.own, onDeleted);
  if (target) items.push({ label: "Delete…", danger: true, separated: true, onSelect: () => openAlbumDelete(target) });
  return items;
}

export function playlistMenuItems(playlist: { id: string; name: string }, context: MenuContext): MenuItem[] {
  return [
    ...playItems(playlist.name, { type: "playlist", id: playlist.id }, () => playlistTracks(context.client, playlist.id)),
    ...(context.own ? [] : [{ label: addToPlayerLabel(), onSelect: () => openAddToPlayer([{ kind: "playlist", id: playlist.id }], playlist.name) }]),
    { label: "Open playlist", separated: true, onSelect: () => context.navigate(`/playlists/${encodeURIComponent(playlist.id)}`) },
  ];
}

/**
 * Runs `use` with the artist's Kestle id. Radio and players know only the Kestle's artists: an
 * artist here is asked for by the id of the Kestle artist of its name.
 */
async function withKestleArtist(context: MenuContext, artist: { id: string }, use: (id: string) => unknown): Promise<void> {
  let id: string | null;
  try {
    id = await kestleArtistId(context.client, artist);
  } catch (error) {
    toast(errorText(error), "error");
    return;
  }
  if (id === null) toast("This artist isn't in your Kestle.", "error");
  else await use(id);
}

export function artistMenuItems(
  artist: { id: string; name: string; starred?: boolean | null; owner?: Owner | null; place?: string | null },
  context: MenuContext,
): MenuItem[] {
  const items = playItems(artist.name, { type: "artist", id: artist.id }, () => artistTracks(context.client, artist.id), false);
  // An artist only on this computer has nothing the Kestle could make a radio of or sync.
  const inKestle = mayHaveKestleArtist(artist);
  if (!context.own) {
    items.push({
      label: "Start radio",
      disabled: !inKestle,
      onSelect: () => void withKestleArtist(context, artist, (id) => startRadio(context.client, "artist", id, context.navigate)),
    });
  }
  const starKnown = typeof artist.starred === "boolean";
  if (starKnown) items.push(starItem("artist", artist.id, Boolean(artist.starred), context));
  if (!context.own && !artist.owner) {
    items.push({
      label: addToPlayerLabel(),
      disabled: !inKestle,
      onSelect: () => void withKestleArtist(context, artist, (id) => openAddToPlayer([{ kind: "artist", id }], artist.name)),
    });
  }
  items.push({
    label: "Artist page",
    separated: !starKnown,
    onSelect: () => context.navigate(`/artists/${encodeURIComponent(artist.id)}`),
  });
  return items;
}

