// One song in a list: number or now-playing mark, cover, title and artist, chips, heart, duration
// and the song menu (also on a right click); and `SongList`, the ordered list of them.
import { Loader2, Play } from "lucide-react";
import { memo, type ReactNode } from "react";
import { artUrl } from "../api/media";
import { trackOfflineStatus, useOfflineStore, type OfflineState } from "../offline/offline_store";
import { getPlayer, useCurrentTrack, usePlayerState, type QueueSource } from "../player";
import { formatClock } from "../services/format";
import { QualityBadge } from "../ui/blocks";
import { CoverImage } from "../ui/CoverImage";
import { openContextMenu } from "../ui/context_menu";
import { MenuButton } from "../ui/MenuButton";
import type { MenuItem } from "../ui/menu_model";
import { FavoriteButton } from "./buttons";
import { LocalChip, OwnerChip } from "./chips";
import { useMenuContext } from "./menu_context";
import { songMenuItems, type Song } from "./song_menu";

/** "01" for 1; an absent number gives "". */
export function rowNumber(number: number | null | undefined): string {
  if (number === null || number === undefined || !Number.isFinite(number)) return "";
  return String(number).padStart(2, "0");
}

/** The place a row shows: a song saved offline whose listing says "kestle" is in both places. */
export function shownPlace(song: Pick<Song, "place" | "albumId" | "id">, offline: OfflineState): string | undefined {
  if (song.place !== "kestle" || !song.albumId) return song.place;
  const savedAlbum = offline.albums.some((album) => album.albumId === song.albumId);
  const status = trackOfflineStatus(offline, song.albumId, song.id);
  if (status === "saved" || (savedAlbum && status === null)) return "both";
  return song.place;
}

export interface SongRowProps {
  song: Song;
  number: number | null | undefined;
  onPlay: () => void;
  showArt?: boolean;
  showAlbum?: boolean;
  albumArtist?: string;
  albumBadge?: string;
  extraMenu?: readonly MenuItem[];
  leading?: ReactNode;
  ownerShown?: boolean;
}

function NowPlayingMark({ moving }: { moving: boolean }) {
  return (
    <span className={moving ? "now-playing is-moving" : "now-playing"} role="img" aria-label={moving ? "Now playing" : "Now playing, paused"}>
      <span />
      <span />
      <span />
    </span>
  );
}

export const SongRow = memo(function SongRow({
  song,
  number,
  onPlay,
  showArt = false,
  showAlbum = false,
  albumArtist,
  albumBadge,
  extraMenu,
  leading,
  ownerShown = false,
}: SongRowProps) {
  const context = useMenuContext();
  const offline = useOfflineStore();
  const current = useCurrentTrack();
  const playing = usePlayerState((state) => state.status === "playing");
  const isCurrent = current?.id === song.id;
  const writing = song.albumId ? trackOfflineStatus(offline, song.albumId, song.id) === "now" : false;
  const items = () => songMenuItems(song, context, extraMenu);
  const showArtist = albumArtist === undefined || song.artist !== albumArtist;
  return (
    <li
      className={`song-row${isCurrent ? " is-current" : ""}${song.unavailable ? " is-unavailable" : ""}`}
      data-track={song.id}
      aria-current={isCurrent ? "true" : undefined}
      onDoubleClick={onPlay}
      onContextMenu={(event) => openContextMenu(event, `More for ${song.title}`, items())}
    >
      {leading}
      <span className="song-number">
        {isCurrent ? <NowPlayingMark moving={playing} /> : <span className="song-number-text">{rowNumber(number)}</span>}
        <button
          type="button"
          className="song-play"
          aria-label={isCurrent ? `Play ${song.title} again` : `Play ${song.title}`}
          title={`Play ${song.title}`}
          onClick={(event) => {
            event.stopPropagation();
            onPlay();
          }}
        >
          <Play size={14} aria-hidden="true" />
        </button>
      </span>
      {showArt &&
        (song.albumId && song.hasArt !== false ? (
          <CoverImage className="song-art" src={artUrl(song.albumId, 64, song.artVersion)} alt="" loading="lazy" width={40} height={40} />
        ) : (
          // The placeholder cover of albums without art: an image without a source draws an outline.
          <span className="song-art cover-placeholder" aria-hidden="true" />
        ))}
      <span className="song-names">
        <span className="song-title">{song.title}</span>
        {(showArtist || showAlbum) && (
          <span className="song-detail">
            {showArtist && song.artist}
            {showArtist && showAlbum && song.album ? " · " : ""}
            {showAlbum && song.album}
          </span>
        )}
      </span>
      <span className="song-chips">
        {!ownerShown && <OwnerChip owner={song.owner} />}
        {song.badge !== albumBadge && <QualityBadge badge={song.badge} keepsEverySample={Boolean(song.sonvella)} />}
        {writing ? (
          <span className="chip" title="Downloading to this computer" aria-label="Downloading to this computer" role="img">
            <Loader2 size={13} className="spin" aria-hidden="true" />
          </span>
        ) : (
          <LocalChip place={shownPlace(song, offline)} unavailable={song.unavailable} compact />
        )}
      </span>
      <FavoriteButton type="track" id={song.id} starred={Boolean(song.starred)} name={song.title} />
      <span className="song-duration">{song.duration ? formatClock(song.duration) : ""}</span>
      <MenuButton label={`More for ${song.title}`} items={items()} />
    </li>
  );
});

export interface SongListProps {
  songs: readonly Song[];
  showArt?: boolean;
  showAlbum?: boolean;
  albumArtist?: string;
  albumBadge?: string;
  numbering?: "index" | "trackNo";
  ownerShown?: boolean;
  source?: QueueSource | null;
  extraMenu?: (song: Song) => readonly MenuItem[];
  onPlayAt?: (position: number) => void;
  /** A leading control per row (the picking check box of batch edits). */
  leading?: (song: Song) => ReactNode;
  label?: string;
}

export function SongList({
  songs,
  showArt,
  showAlbum,
  albumArtist,
  albumBadge,
  numbering = "index",
  ownerShown,
  source = null,
  extraMenu,
  onPlayAt,
  leading,
  label,
}: SongListProps) {
  const playAt = (position: number) => {
    if (onPlayAt) onPlayAt(position);
    else getPlayer().playTracks(songs as Song[], position, source);
  };
  return (
    <ol className="song-list" aria-label={label}>
      {songs.map((song, position) => (
        <SongRow
          key={`${song.id}-${position}`}
          song={song}
          number={numbering === "index" ? position + 1 : song.trackNo}
          onPlay={() => playAt(position)}
          showArt={showArt}
          showAlbum={showAlbum}
          albumArtist={albumArtist}
          albumBadge={albumBadge}
          extraMenu={extraMenu?.(song)}
          leading={leading?.(song)}
          ownerShown={ownerShown}
        />
      ))}
    </ol>
  );
}
