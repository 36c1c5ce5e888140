// A playlist's picture: its own picture, a generated cover for what the service made for the
// user, one album's cover, or a 2 by 2 grid of the first four album covers.
import { ListMusic } from "lucide-react";
import { artUrl } from "../api/media";
import { CoverImage } from "../ui/CoverImage";
import "./cover.css";

export interface CoverAlbum {
  id: string;
  version?: number;
}

export interface CoveredPlaylist {
  id: string;
  name: string;
  mix?: string | null;
  pictureVersion?: number | null;
  artAlbumId?: string | null;
  artVersion?: number;
  artAlbums?: CoverAlbum[];
}

/** The name and number a made-for-you playlist's cover shows: "Daily Mix" with the name's trailing digits, else "Rediscover". */
export function mixTitle(playlist: Pick<CoveredPlaylist, "name" | "mix">): { name: string; number: string | null } {
  if (playlist.mix === "daily") return { name: "Daily Mix", number: /(\d+)\s*$/.exec(playlist.name)?.[1] ?? null };
  return { name: "Rediscover", number: null };
}

/**
 * A generated cover: album covers on dark ground in the upper 76% (with three or more, the first
 * fills the left two thirds and the next two stack on the right), a light band with an optional
 * eyebrow, the name and an optional number below.
 */
export function MixCover({
  albums,
  name,
  number,
  eyebrow,
  label,
  size,
  className = "",
}: {
  albums: readonly CoverAlbum[];
  name: string;
  number?: string | null;
  eyebrow?: string;
  label: string;
  size: number;
  className?: string;
}) {
  const big = albums.length >= 3;
  const shown = big ? albums.slice(0, 3) : albums.slice(0, 1);
  return (
    <span className={`mix-cover ${className}`} role="img" aria-label={label}>
      <span className={big ? "mix-cover-art is-three" : "mix-cover-art"}>
        {shown.map((album, index) => (
          <CoverImage key={`${album.id}-${index}`} src={artUrl(album.id, Math.round(big ? (index === 0 ? (size * 2) / 3 : size / 3) : size), album.version)} alt="" />
        ))}
      </span>
      <span className="mix-cover-band">
        <span className="mix-cover-words">
          {eyebrow && <span className="mix-cover-eyebrow">{eyebrow}</span>}
          <span className="mix-cover-name">{name}</span>
        </span>
        {number && <span className="mix-cover-number">{number}</span>}
      </span>
    </span>
  );
}

export function PlaylistCover({ playlist, size, className = "playlist-cover" }: { playlist: CoveredPlaylist; size: number; className?: string }) {
  const albums = playlist.artAlbums ?? [];
  if (playlist.mix) {
    const title = mixTitle(playlist);
    const art = albums.length > 0 ? albums : playlist.artAlbumId ? [{ id: playlist.artAlbumId, version: playlist.artVersion }] : [];
    return <MixCover albums={art} name={title.name} number={title.number} label={`${playlist.name}, made for you`} size={size} className={className} />;
  }
  if (playlist.pictureVersion) {
    return <CoverImage className={className} src={`/api/playlists/${encodeURIComponent(playlist.id)}/picture?size=${size}&v=${playlist.pictureVersion}`} alt="" />;
  }
  if (albums.length >= 4) {
    return (
      <span className={`${className} is-grid playlist-grid`} aria-hidden="true">
        {albums.slice(0, 4).map((album, index) => (
          <CoverImage key={`${album.id}-${index}`} src={artUrl(album.id, Math.round(size / 2), album.version)} alt="" />
        ))}
      </span>
    );
  }
  if (playlist.artAlbumId) return <CoverImage className={className} src={artUrl(playlist.artAlbumId, size, playlist.artVersion)} alt="" />;
  return (
    <span className={`${className} is-empty playlist-empty`} aria-hidden="true">
      <ListMusic size={Math.max(24, Math.round(size / 8))} />
    </span>
  );
}
