// The album card (cover with its play button, name, artist and year, badges and place), the shelf
// that lays cards in a row or a wrapping grid, and the playlist card.
import { useQueryClient } from "@tanstack/react-query";
import { memo } from "react";
import { Link } from "react-router";
import { artUrl } from "../api/media";
import type { Owner } from "../api/types";
import { QualityBadge } from "../ui/blocks";
import { openContextMenu } from "../ui/context_menu";
import { CardPlayButton } from "./buttons";
import { LocalChip, OwnerChip } from "./chips";
import { albumTracks, playlistTracks } from "./fetch_tracks";
import { useMenuContext } from "./menu_context";
import { usePicking } from "../edit/picking_context";
import { canPick } from "../edit/picking";
import { Check } from "lucide-react";
import "./album_card.css";
import { albumMenuItems, playlistMenuItems } from "./menu_items";
import { PlaylistCover, type CoveredPlaylist } from "../playlists/PlaylistCover";

/** An album as the library listings give it. */
export interface AlbumRecord {
  id: string;
  name: string;
  artist: string;
  artistId?: string;
  year?: number | null;
  badge?: string;
  sonvella?: boolean;
  hasArt?: boolean;
  artVersion?: number;
  owner?: Owner | null;
  place?: string;
  location?: string;
  unavailable?: string | null;
  starred?: boolean;
  genre?: string;
  trackCount?: number;
}

/** 512 px covers on screens at least 2000 px wide, 256 px otherwise. */
export function cardArtSize(screenWidth = typeof screen === "undefined" ? 0 : screen.width): number {
  return screenWidth >= 2000 ? 512 : 256;
}

export function AlbumCover({ album, size, eager }: { album: Pick<AlbumRecord, "id" | "name" | "hasArt" | "artVersion">; size: number; eager?: boolean }) {
  if (album.hasArt === false) return <div className="cover cover-placeholder" aria-hidden="true" />;
  return (
    <img
      className="cover"
      src={artUrl(album.id, size, album.artVersion)}
      alt=""
      loading={eager ? "eager" : "lazy"}
      decoding="async"
    />
  );
}

/** While albums are picked for editing the whole card is the toggle: no links, play button or menu. */
function PickingCard({ album, eager }: { album: AlbumRecord; eager: boolean }) {
  const picking = usePicking();
  const pickable = canPick(album);
  const picked = picking.has(album.id);
  return (
    <button
      type="button"
      className={`album-card picking-card bare-button${picked ? " is-picked" : ""}${pickable ? "" : " is-unpickable"}`}
      data-album={album.id}
      role="checkbox"
      aria-label={`Pick ${album.name}`}
      aria-checked={picked}
      disabled={!pickable}
      onClick={() => picking.toggle(album)}
    >
      <span className="album-card-art">
        <AlbumCover album={album} size={cardArtSize()} eager={eager} />
        <span className="picking-tick" aria-hidden="true">
          {picked && <Check size={16} strokeWidth={3} />}
        </span>
      </span>
      <span className="album-card-name">{album.name}</span>
      <span className="album-card-artist">
        {album.artist}
        {album.year ? <span> · {album.year}</span> : null}
      </span>
    </button>
  );
}

export const AlbumCard = memo(function AlbumCard({ album, eager = false }: { album: AlbumRecord; eager?: boolean }) {
  const context = useMenuContext();
  const client = useQueryClient();
  const picking = usePicking();
  const path = `/albums/${encodeURIComponent(album.id)}`;
  if (picking.on) return <PickingCard album={album} eager={eager} />;
  return (
    <article
      className={album.unavailable ? "album-card is-unavailable" : "album-card"}
      data-album={album.id}
      onContextMenu={(event) => openContextMenu(event, `More for ${album.name}`, albumMenuItems(album, context))}
    >
      <div className="album-card-art">
        <Link to={path} aria-label={album.name} tabIndex={-1}>
          <AlbumCover album={album} size={cardArtSize()} eager={eager} />
        </Link>
        <CardPlayButton source={{ type: "album", id: album.id }} name={album.name} tracks={() => albumTracks(client, album.id)} />
      </div>
      <Link className="album-card-name" to={path}>
        {album.name}
      </Link>
      <div className="album-card-artist">
        {album.artistId ? <Link to={`/artists/${encodeURIComponent(album.artistId)}`}>{album.artist}</Link> : album.artist}
        {album.year ? <span> · {album.year}</span> : null}
      </div>
      <div className="album-card-chips">
        <QualityBadge badge={album.badge} keepsEverySample={Boolean(album.sonvella)} />
        <OwnerChip owner={album.owner} />
        <LocalChip place={album.place} unavailable={album.unavailable} compact />
      </div>
    </article>
  );
});

/** A row of cards that scrolls and snaps card by card, or (not `shelf`) a wrapping grid; every image loads at once. */
export function AlbumShelf({ albums, shelf = true, label }: { albums: readonly AlbumRecord[]; shelf?: boolean; label?: string }) {
  return (
    <div className={shelf ? "album-shelf" : "album-grid-plain"} role="list" aria-label={label}>
      {albums.map((album) => (
        <div role="listitem" key={album.id}>
          <AlbumCard album={album} eager />
        </div>
      ))}
    </div>
  );
}

export type PlaylistRecord = CoveredPlaylist & {
  comment?: string | null;
  songCount?: number;
  owner?: Owner | null;
};

export function PlaylistPicture({ playlist }: { playlist: PlaylistRecord }) {
  const client = useQueryClient();
  return (
    <div className="album-card-art">
      <Link to={`/playlists/${encodeURIComponent(playlist.id)}`} aria-label={playlist.name} tabIndex={-1}>
        <PlaylistCover playlist={playlist} size={cardArtSize()} className="cover" />
      </Link>
      {(playlist.songCount ?? 1) > 0 && (
        <CardPlayButton
          source={{ type: "playlist", id: playlist.id }}
          name={playlist.name}
          tracks={() => playlistTracks(client, playlist.id)}
        />
      )}
    </div>
  );
}

export function PlaylistCard({ playlist }: { playlist: PlaylistRecord }) {
  const context = useMenuContext();
  return (
    <article
      className="album-card playlist-card"
      onContextMenu={(event) => openContextMenu(event, `More for ${playlist.name}`, playlistMenuItems(playlist, context))}
    >
      <PlaylistPicture playlist={playlist} />
      <Link className="album-card-name" to={`/playlists/${encodeURIComponent(playlist.id)}`}>
        {playlist.name}
      </Link>
      {playlist.comment && <div className="album-card-artist">{playlist.comment}</div>}
    </article>
  );
}
