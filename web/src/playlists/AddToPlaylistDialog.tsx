// The "Add to playlist" dialog: a new playlist made with the tracks, or one of the user's own
// playlists they are added to. Failures show as an error toast; the dialog stays open for them.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { afterPlaylistChanged, afterPlaylistCreated } from "../cache/invalidation";
import { playlistsQuery } from "../cache/keys";
import { countLabel } from "../services/format";
import { toast } from "../services/toast";
import { DialogFooter } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { PlaylistCover, type CoveredPlaylist } from "./PlaylistCover";
import { playlistWrites } from "./playlist_writes";
import { addingLine, closeAddToPlaylist, useAddToPlaylist, type AddToPlaylistRequest } from "./add_to_playlist";

interface PlaylistEntry extends CoveredPlaylist {
  songCount?: number;
  owner?: unknown;
  rules?: unknown;
}

/** Making a new playlist with the tracks or adding them to one of the user's own; `onDone` after either worked. */
export function AddToPlaylistChoices({ request, onDone }: { request: AddToPlaylistRequest; onDone: () => void }) {
  const client = useQueryClient();
  const playlists = useQuery(playlistsQuery());
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const list = ((playlists.data?.playlists ?? []) as PlaylistEntry[]).filter((playlist) => !playlist.owner && !playlist.mix && !playlist.rules);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
      onDone();
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusy(false);
    }
  };

  const create = () =>
    run(async () => {
      const made = await api.createPlaylist(name.trim(), request.trackIds);
      setName("");
      await afterPlaylistCreated(client);
      toast(`Made ${made?.playlist?.name ?? name.trim()} with ${request.label}`);
    });

  const add = (playlist: PlaylistEntry) =>
    run(async () => {
      // Through the playlist's queue, so an add never crosses a reorder still on its way.
      await playlistWrites(client).add(playlist.id, request.trackIds);
      await afterPlaylistChanged(client, playlist.id);
      toast(`Added ${request.label} to ${playlist.name}`);
    });

  return (
    <>
      <p>{addingLine(request, (n) => countLabel(n, "track"))}</p>
      <form
        className="inline-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (name.trim() && !busy) void create();
        }}
      >
        <input
          className="input"
          aria-label="New playlist name"
          placeholder="New playlist name"
          maxLength={200}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <button type="submit" className="button is-primary" disabled={!name.trim() || busy}>
          Create
        </button>
      </form>
      <h3>Your playlists</h3>
      {list.length === 0 ? (
        <p className="page-note">No playlists yet. Name one above to start.</p>
      ) : (
        <ul className="playlist-choices">
          {list.map((playlist) => (
            <li key={playlist.id}>
              <button type="button" className="menu-item menu-row" disabled={busy} onClick={() => void add(playlist)}>
                <PlaylistCover playlist={playlist} size={64} className="song-art playlist-choice-cover" />
                <span>{playlist.name}</span>
                <span className="page-note">{countLabel(playlist.songCount ?? 0, "track")}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function Dialog({ request }: { request: AddToPlaylistRequest }) {
  return (
    <Modal title="Add to playlist" onClose={closeAddToPlaylist}>
      <AddToPlaylistChoices request={request} onDone={closeAddToPlaylist} />
      <DialogFooter>
        <button type="button" className="button" onClick={closeAddToPlaylist}>
          Cancel
        </button>
      </DialogFooter>
    </Modal>
  );
}

/** The page's one "Add to playlist" dialog, shown while a view asked for it. */
export function AddToPlaylistHost() {
  const request = useAddToPlaylist();
  return request ? <Dialog key={request.trackIds.join(",") + request.label} request={request} /> : null;
}
