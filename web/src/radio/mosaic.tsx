// What the radio and mix pages' headers share: a mosaic of up to four covers and the track count
// line with the total time.
import { artUrl } from "../api/media";
import type { PlayerTrack } from "../player";
import { countLabel, formatDuration } from "../services/format";

/** The first distinct albums with art among the tracks, at most four. */
export function mosaicAlbums(tracks: readonly PlayerTrack[]): { albumId: string; artVersion?: number }[] {
  const seen = new Set<string>();
  const picked: { albumId: string; artVersion?: number }[] = [];
  for (const track of tracks) {
    if (!track.hasArt || !track.albumId || seen.has(track.albumId)) continue;
    seen.add(track.albumId);
    picked.push({ albumId: track.albumId, artVersion: track.artVersion });
    if (picked.length === 4) break;
  }
  return picked;
}

export function CoverMosaic({ tracks }: { tracks: readonly PlayerTrack[] }) {
  const albums = mosaicAlbums(tracks);
  return (
    <div className={`cover-mosaic is-${Math.max(1, albums.length)}`} aria-hidden="true">
      {albums.length === 0 ? (
        <span className="art-placeholder" />
      ) : (
        albums.map((album) => <img key={album.albumId} src={artUrl(album.albumId, 300, album.artVersion)} alt="" />)
      )}
    </div>
  );
}

/** "12 tracks so far · 48 min". */
export function trackCountLine(tracks: readonly PlayerTrack[], after = ""): string {
  const seconds = tracks.reduce((sum, track) => sum + (Number(track.duration) || 0), 0);
  return `${countLabel(tracks.length, "track")}${after} · ${formatDuration(seconds)}`;
}
