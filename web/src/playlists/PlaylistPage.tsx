// The playlist page: a playlist's cover, details and songs. The user's own plain playlists are
// reordered by dragging and lose a song from its menu; every change goes through the playlist's
// one queue of writes. Smart, shared and made-for-you playlists list their songs read-only.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Shuffle } from "lucide-react";
import { useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { errorText, isNotFound } from "../api/client";
import { api } from "../api/methods";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { afterPlaylistChanged, afterPlaylistDeleted } from "../cache/invalidation";
import { playlistQuery, playlistsQuery } from "../cache/keys";
import { PlayButton } from "../library/buttons";
import { OwnerChip } from "../library/chips";
import { SongRow } from "../library/SongRow";
import type { Song } from "../library/song_menu";
import { lessOfArtistItem, useHideSuggestion } from "../library/suggestions";
import { NotFoundPage } from "../pages/NotFoundPage";
import { getPlayer, shuffleTracks } from "../player";
import { countLabel, formatDuration } from "../services/format";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { MenuButton } from "../ui/MenuButton";
import type { MenuItem } from "../ui/menu_model";
import { Modal } from "../ui/Modal";
import { SortableList } from "../ui/SortableList";
import { savePlaylistOrder } from "./playlist_writes";
import { PlaylistCover } from "./PlaylistCover";
import { addToPlayerLabel, openAddToPlayer } from "../sync/add_to_player";
import { describeRule, type SmartRules } from "./smart_rules";
import "./playlists.css";

export interface PlaylistSummary {
  id: string;
  name: string;
  comment?: string | null;
  songCount?: number;
  duration?: number;
  owner?: { id: string; name: string } | null;
  rules?: SmartRules | null;
  mix?: string | null;
  pictureVersion?: number | null;
  artAlbumId?: string | null;
  artVersion?: number;
  artAlbums?: { id: string; version?: number }[];
}

/** Row keys that keep a song listed twice apart: "{track id}#{occurrence}". */
export function occurrenceKeys(ids: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return ids.map((id) => {
    const n = (seen.get(id) ?? 0) + 1;
    seen.set(id, n);
    return `${id}#${n}`;
  });
}

export function moved<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

function DetailsDialog({ playlist, onClose }: { playlist: PlaylistSummary; onClose: () => void }) {
  const client = useQueryClient();
  const [name, setName] = useState(playlist.name);
  const [comment, setComment] = useState(playlist.comment ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    try {
      await api.updatePlaylist(playlist.id, { name: name.trim(), comment: comment.trim() || null });
      await afterPlaylistChanged(client, playlist.id);
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal title="Edit details" onClose={onClose} locked={busy}>
      <form
        className="playlist-details"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <div className="field">
          <label htmlFor="playlist-name">Name</label>
          <input id="playlist-name" value={name} maxLength={200} required onChange={(event) => setName(event.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="playlist-comment">Description</label>
          <textarea
            id="playlist-comment"
            value={comment}
            maxLength={2000}
            rows={4}
            placeholder="What it's for, when to play it"
            onChange={(event) => setComment(event.target.value)}
          />
        </div>
        <FormError>{error}</FormError>
        <DialogFooter>
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button is-primary" disabled={!name.trim() || busy}>
            Save
          </button>
        </DialogFooter>
      </form>
    </Modal>
  );
}

function DeleteDialog({ playlist, onClose }: { playlist: PlaylistSummary; onClose: () => void }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setBusy(true);
    try {
      await api.deletePlaylist(playlist.id);
      toast(`Deleted ${playlist.name}`);
      await afterPlaylistDeleted(client, playlist.id);
      navigate("/library?type=playlists");
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  return (
    <Modal title="Delete this playlist?" onClose={onClose} locked={busy}>
      <p>{playlist.name} will be removed from the web app and your Subsonic apps. Your music stays.</p>
      <FormError>{error}</FormError>
      <DialogFooter>
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button is-danger" disabled={busy} onClick={() => void remove()}>
          Delete
        </button>
      </DialogFooter>
    </Modal>
  );
}

export default function PlaylistPage() {
  const { id = "" } = useParams();
  const client = useQueryClient();
  const { own } = useSession();
  const detail = useQuery(playlistQuery(id));
  const playlists = useQuery(playlistsQuery());
  const [dialog, setDialog] = useState<"details" | "delete" | null>(null);
  const hide = useHideSuggestion();
  const picture = useRef<HTMLInputElement>(null);
  const playlist = detail.data?.playlist as PlaylistSummary | undefined;
  useDocumentTitle(playlist?.name ?? null);

  if (detail.isPending) return <PageLoading />;
  if (detail.isError && !detail.data) {
    if (isNotFound(detail.error)) return <NotFoundPage what="playlist" />;
    return <ErrorCard error={detail.error} onRetry={() => void detail.refetch()} />;
  }
  if (!playlist) return <NotFoundPage what="playlist" />;

  const tracks = (detail.data?.tracks ?? []) as Song[];
  const source = { type: "playlist" as const, id: playlist.id };
  const smart = Boolean(playlist.rules);
  const plain = !playlist.owner && !smart && !playlist.mix;
  const names = new Map(((playlists.data?.playlists ?? []) as PlaylistSummary[]).map((entry) => [entry.id, entry.name]));
  const label = playlist.mix ? "Made for you" : smart ? "Smart playlist" : "Playlist";
  const duration = playlist.duration ?? tracks.reduce((sum, track) => sum + Number(track.duration ?? 0), 0);

  const setPicture = async (file: File | undefined) => {
    if (!file) return;
    try {
      await api.setPlaylistPicture(playlist.id, file);
      toast("Picture changed");
      await afterPlaylistChanged(client, playlist.id);
    } catch (failure) {
      toast(errorText(failure), "error");
    }
  };
  const menu: MenuItem[] = [];
  const toPlayer: MenuItem = { label: addToPlayerLabel(), onSelect: () => openAddToPlayer([{ kind: "playlist", id: playlist.id }], playlist.name) };
  if (playlist.mix && !playlist.owner) {
    if (!own) menu.push(toPlayer);
  } else if (plain || (smart && !playlist.owner)) {
    menu.push({ label: "Edit details", onSelect: () => setDialog("details") });
    if (!own) {
      menu.push({ label: playlist.pictureVersion ? "Change picture" : "Add a picture", onSelect: () => picture.current?.click() });
      if (playlist.pictureVersion) {
        menu.push({
          label: "Remove picture",
          onSelect: () =>
            void api
              .removePlaylistPicture(playlist.id)
              .then(() => afterPlaylistChanged(client, playlist.id))
              .catch((failure) => toast(errorText(failure), "error")),
        });
      }
      menu.push(toPlayer);
    }
    menu.push({ label: "Delete playlist", danger: true, separated: true, onSelect: () => setDialog("delete") });
  }

  const ids = tracks.map((track) => track.id);
  const keys = occurrenceKeys(ids);
  const playFrom = (index: number) => getPlayer().playTracks(tracks, index, source);
  const empty = playlist.owner
    ? "Nothing in it is shared with you."
    : smart
      ? "No songs match its rules right now. It fills in as your library and listening change."
      : "Use Add to playlist on any album or track to add music here.";

  return (
    <section className="page playlist-page">
      <header className="album-header">
        <PlaylistCover playlist={playlist} size={512} />
        <div className="album-heading">
          <p className="page-tag">{label}</p>
          <h2 className="page-title">{playlist.name}</h2>
          {playlist.comment && <p className="album-facts">{playlist.comment}</p>}
          {playlist.mix && <p className="album-facts">{playlist.mix === "daily" ? "New every day." : "New every Monday."} Only songs from your library.</p>}
          {playlist.rules && (
            <p className="rule-chips">
              {playlist.rules.conditions.length === 0 ? (
                <span className="chip">Every song</span>
              ) : (
                playlist.rules.conditions.map((condition, index) => (
                  <span key={index}>
                    {index > 0 && <span className="rule-joiner">{playlist.rules!.match === "any" ? "or" : "and"}</span>}
                    <span className="chip">{describeRule(condition, typeof condition.value === "string" ? names.get(condition.value) : null)}</span>
                  </span>
                ))
              )}
            </p>
          )}
          <p className="album-line">
            {countLabel(playlist.songCount ?? tracks.length, "track")}
            {duration > 0 ? `, ${formatDuration(duration)}` : ""} {playlist.owner && <OwnerChip owner={playlist.owner} />}
          </p>
          <div className="page-actions">
            <PlayButton source={source} name={playlist.name} disabled={tracks.length === 0} onPlay={() => playFrom(0)} />
            <button type="button" className="button" disabled={tracks.length === 0} onClick={() => getPlayer().playTracks(shuffleTracks(tracks), 0, source)}>
              <Shuffle size={16} aria-hidden="true" /> Shuffle
            </button>
            {smart && !playlist.owner && (
              <Link className="button" to={`/playlists/${encodeURIComponent(playlist.id)}/rules`}>
                Edit rules
              </Link>
            )}
            {menu.length > 0 && <MenuButton label={`More for ${playlist.name}`} items={menu} />}
          </div>
          <input
            ref={picture}
            type="file"
            hidden
            accept="image/jpeg,image/png,image/webp"
            onChange={(event) => {
              void setPicture(event.target.files?.[0]);
              event.target.value = "";
            }}
          />
        </div>
      </header>

      {tracks.length === 0 ? (
        <div className="empty-state">
          <h2 className="empty-state-title">This playlist is empty</h2>
          <p className="empty-state-text">{empty}</p>
        </div>
      ) : plain ? (
        <SortableList
          items={tracks}
          label={`Songs of ${playlist.name}`}
          getId={(_, index) => keys[index]}
          itemName={(track) => track.title}
          onMove={(from, to) => savePlaylistOrder(client, playlist.id, moved(tracks, from, to))}
          render={(track, index, handle) => (
            <ul className="song-list is-in-sortable">
              <SongRow
                song={track}
                number={index + 1}
                showArt
                showAlbum
                leading={handle}
                onPlay={() => playFrom(index)}
                extraMenu={[
                  {
                    label: "Remove from playlist",
                    danger: true,
                    separated: true,
                    onSelect: () => savePlaylistOrder(client, playlist.id, tracks.filter((_, at) => at !== index)),
                  },
                ]}
              />
            </ul>
          )}
        />
      ) : (
        <ul className="song-list">
          {tracks.map((track, index) => (
            <SongRow
              key={keys[index]}
              song={track}
              number={index + 1}
              showArt
              showAlbum
              onPlay={() => playFrom(index)}
              extraMenu={playlist.mix ? [lessOfArtistItem(track, client, hide.mutate)].filter((item) => item !== null) : undefined}
            />
          ))}
        </ul>
      )}
      {dialog === "details" && <DetailsDialog playlist={playlist} onClose={() => setDialog(null)} />}
      {dialog === "delete" && <DeleteDialog playlist={playlist} onClose={() => setDialog(null)} />}
    </section>
  );
}
