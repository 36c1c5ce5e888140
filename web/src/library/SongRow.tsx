// One song in a list: number or now-playing mark, cover, title and artist, chips, heart, duration
// and the song menu (also on a right click); `SongList`, the ordered list of them; and
// `WindowedSongList`, a list of any length that draws only the rows near the window.
import { Loader2, Play } from "lucide-react";
import { memo, useCallback, useEffect, useRef, type ReactNode } from "react";
import { artUrl } from "../api/media";
import { trackOfflineStatus, useOfflineStore, type OfflineState } from "../offline/offline_store";
import { getPlayer, useNowPlaying, type QueueSource } from "../player";
import { formatClock } from "../services/format";
import { QualityBadge } from "../ui/blocks";
import { CoverImage } from "../ui/CoverImage";
import { useRowsInView } from "../ui/rows_in_view";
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
  /** Called with `position`: a list hands every row the same function, so a row's memo holds. */
  onPlay: (position: number) => void;
  /** The row's place in its list (0 when not given). */
  position?: number;
  /** The length of the list, for lists that draw only some of their rows. */
  setSize?: number;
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
  position = 0,
  setSize,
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
  // Only this row's own mark: a change of the player's time or queue draws no other row again.
  const nowPlaying = useNowPlaying(song.id);
  const isCurrent = nowPlaying !== null;
  const play = () => onPlay(position);
  const writing = song.albumId ? trackOfflineStatus(offline, song.albumId, song.id) === "now" : false;
  const items = () => songMenuItems(song, context, extraMenu);
  const showArtist = albumArtist === undefined || song.artist !== albumArtist;
  return (
    <li
      className={`song-row${isCurrent ? " is-current" : ""}${song.unavailable ? " is-unavailable" : ""}`}
      data-track={song.id}
      aria-current={isCurrent ? "true" : undefined}
      aria-posinset={setSize !== undefined ? position + 1 : undefined}
      aria-setsize={setSize}
      onDoubleClick={play}
      onContextMenu={(event) => openContextMenu(event, `More for ${song.title}`, items())}
    >
      {leading}
      <span className="song-number">
        {isCurrent ? <NowPlayingMark moving={nowPlaying === "playing"} /> : <span className="song-number-text">{rowNumber(number)}</span>}
        <button
          type="button"
          className="song-play"
          aria-label={isCurrent ? `Play ${song.title} again` : `Play ${song.title}`}
          title={`Play ${song.title}`}
          onClick={(event) => {
            event.stopPropagation();
            play();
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
  const playAt = useStableCallback((position: number) => {
    if (onPlayAt) onPlayAt(position);
    else getPlayer().playTracks(songs as Song[], position, source);
  });
  return (
    <ol className="song-list" aria-label={label}>
      {songs.map((song, position) => (
        <SongRow
          key={`${song.id}-${position}`}
          song={song}
          number={numbering === "index" ? position + 1 : song.trackNo}
          onPlay={playAt}
          position={position}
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

/** A function of the same identity across renders that always runs the latest `run`. */
function useStableCallback<A extends unknown[]>(run: (...args: A) => void): (...args: A) => void {
  const latest = useRef(run);
  latest.current = run;
  return useCallback((...args: A) => latest.current(...args), []);
}

export interface WindowedSongListProps {
  /** How many songs the list holds, loaded or not. */
  count: number;
  /** The song at a position, or undefined while its page is not loaded (a blank row stands there). */
  songAt: (position: number) => Song | undefined;
  onPlayAt: (position: number) => void;
  /** Told the positions [first, last) drawn, whenever they change. */
  onRange: (first: number, last: number) => void;
  leading?: (song: Song) => ReactNode;
  label?: string;
}

/** Songs numbered by position, with covers and album names; only the rows near the window exist. */
export function WindowedSongList({ count, songAt, onPlayAt, onRange, leading, label }: WindowedSongListProps) {
  const box = useRef<HTMLOListElement>(null);
  const { first, last, style, metrics } = useRowsInView(box, count);
  const playAt = useStableCallback(onPlayAt);
  useEffect(() => onRange(first, last), [first, last, onRange]);
  const rows: ReactNode[] = [];
  for (let position = first; position < last; position++) {
    const song = songAt(position);
    rows.push(
      song ? (
        <SongRow
          key={position}
          song={song}
          number={position + 1}
          onPlay={playAt}
          position={position}
          setSize={count}
          showArt
          showAlbum
          leading={leading?.(song)}
        />
      ) : (
        <li key={position} className="song-row is-placeholder" aria-hidden="true" style={{ height: metrics?.rowHeight }} />
      ),
    );
  }
  return (
    <ol ref={box} className="song-list" aria-label={label} style={style}>
      {rows}
    </ol>
  );
}
