// The items of a song's menu, in the order every list shows them. Entries of dialogs that this
// program does not have yet are left out rather than shown dead.
import { errorText } from "../api/client";
import { downloadUrl } from "../api/media";
import { api } from "../api/methods";
import type { Owner } from "../api/types";
import { afterStarSettled } from "../cache/invalidation";
import { commandErrorText, libraryReveal } from "../native/commands";
import { saveToDownloads } from "../offline/downloads";
import { getPlayer, type PlayerTrack } from "../player";
import { openReplaceFile, openSongsDelete } from "../edit/delete_dialogs";
import { openEditTrack } from "../edit/edit_track";
import { openAddToPlaylist } from "../playlists/add_to_playlist";
import { addToPlayerLabel, openAddToPlayer } from "../sync/add_to_player";
import { startRadio } from "../radio/start_radio";
import { fileManagerName } from "../services/platform";
import { toast } from "../services/toast";
import type { MenuItem } from "../ui/menu_model";
import type { MenuContext } from "./menu_context";

/** A song as the listings and album details give it; the menu and the row read these members. */
export interface Song extends PlayerTrack {
  id: string;
  title: string;
  artist: string;
  album: string;
  albumId?: string;
  artistId?: string;
  trackNo?: number | null;
  discNo?: number | null;
  duration?: number;
  badge?: string;
  sonvella?: boolean;
  hasArt?: boolean;
  artVersion?: number;
  starred?: boolean;
  owner?: Owner | null;
  place?: string;
  location?: string;
  unavailable?: string | null;
  canDownload?: boolean;
  size?: number;
}

/** On this computer: decided only from `location`, never from the id. */
export const isLocal = (item: { location?: string | null }) => item.location === "computer";

/** Only on this computer: the service can't know it, so radio and playlists can't take it. */
export const onlyHere = (item: { location?: string | null; place?: string | null }) => isLocal(item) && item.place !== "both";

async function reveal(id: string): Promise<void> {
  try {
    await libraryReveal(id);
  } catch (failure) {
    toast(commandErrorText(failure), "error");
  }
}

export function songMenuItems(song: Song, context: MenuContext, extra: readonly MenuItem[] = []): MenuItem[] {
  const own = !song.owner;
  const local = isLocal(song);
  const items: MenuItem[] = [
    {
      label: "Play next",
      onSelect: () => {
        getPlayer().playNext([song]);
        toast(`${song.title} plays next`);
      },
    },
    {
      label: "Add to queue",
      onSelect: () => {
        getPlayer().addToQueue([song]);
        toast(`Added ${song.title} to the queue`);
      },
    },
  ];
  if (!onlyHere(song) && !context.own) {
    items.push({ label: "Start radio", onSelect: () => void startRadio(context.client, "track", song.id, context.navigate) });
  }
  if (!onlyHere(song)) items.push({ label: "Add to playlist", onSelect: () => openAddToPlaylist([song.id], song.title) });
  items.push({
    label: song.starred ? "Remove from favorites" : "Add to favorites",
    onSelect: async () => {
      try {
        await (song.starred ? api.unstar("track", song.id) : api.star("track", song.id));
      } catch (error) {
        toast(errorText(error), "error");
      } finally {
        void afterStarSettled(context.client);
      }
    },
  });
  if (song.albumId) items.push({ label: "Go to album", onSelect: () => context.navigate(`/albums/${encodeURIComponent(song.albumId!)}`) });
  if (song.artistId) items.push({ label: "Go to artist", onSelect: () => context.navigate(`/artists/${encodeURIComponent(song.artistId!)}`) });
  if (own && local && !context.own) items.push({ label: `Show in ${fileManagerName()}`, onSelect: () => void reveal(song.id) });
  // A player syncs the user's own songs in the Kestle; a household member's songs aren't theirs to copy.
  if (own && !local && !context.own) items.push({ label: addToPlayerLabel(), onSelect: () => openAddToPlayer([{ kind: "track", id: song.id }], song.title) });
  if (own && !context.own) items.push({ label: "Edit details", separated: true, onSelect: () => openEditTrack(song) });
  if (song.canDownload !== false && !context.own) {
    items.push({
      label: "Download original",
      onSelect: () => void saveToDownloads(downloadUrl(song.id)),
    });
  }
  items.push(...extra);
  // The Kestle's own songs can get a new file or be deleted; a local file goes through its album.
  if (own && !local && !context.own) {
    const track = { id: song.id, title: song.title, albumId: song.albumId, suffix: song.suffix, duration: song.duration, size: song.size };
    items.push({ label: "Replace file…", separated: true, onSelect: () => openReplaceFile(track) });
    items.push({ label: "Delete song…", danger: true, onSelect: () => openSongsDelete({ ids: [song.id], title: song.title, track }) });
  }
  return items;
}
