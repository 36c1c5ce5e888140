// The player bar at the bottom of the frame: transport, the now-playing display with its seek bar,
// the panel buttons (lyrics, queue, EQ, full screen) and volume; the page-wide playback keys. The
// panels are separate chunks, fetched a moment after the bar shows (or when first opened), so they
// open at once. A render fault in here resets the player rather than take the frame down at
// every start.
import { Airplay, Bluetooth, Headphones, ListMusic, Maximize2, MicVocal, Pause, Play, SkipBack, SkipForward, SlidersHorizontal, Speaker, Tv, Usb, Volume1, Volume2, VolumeX } from "lucide-react";
import { Component, Suspense, useCallback, useEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { Link, useLocation, useNavigate } from "react-router";
import { playlistsQuery } from "../cache/keys";
import { artUrl } from "../api/media";
import { formatClock } from "../services/format";
import { toast } from "../services/toast";
import { audioOutputs, audioOutputSet } from "../native/commands";
import { MenuButton } from "../ui/MenuButton";
import type { MenuItem } from "../ui/menu_model";
import { preloadableLazy } from "../ui/preloadable_lazy";
import { eqStore } from "../eq/eq_store";
import { getPlayer, usePlayerState } from "./index";
import { playbackKey, keyBelongsToFocus } from "./keys";
import { currentItem, nextItem, radioSeed, type PlayerTrack } from "./queue";
import { notePlayerPanel, panelAfterEscape, type OpenPanel } from "./panel_escape";
import { isWallPath, requestShowPlayingAlbum } from "./show_playing_album";
import { albumLinkOf, artistLinkOf, needsPlaylistList, sourceLink, type SourceLink } from "./source_link";

const QueuePanel = preloadableLazy(() => import("./QueuePanel"));
const LyricsPanel = preloadableLazy(() => import("./LyricsPanel"));
const EqPanel = preloadableLazy(() => import("../eq/EqPanel"));
const FullPlayer = preloadableLazy(() => import("./FullPlayer"));
const NowPlayingSheet = preloadableLazy(() => import("./NowPlayingSheet"));
const PANELS = [QueuePanel, LyricsPanel, EqPanel, FullPlayer, NowPlayingSheet];
// The bar shows once something is queued: its panels are fetched a moment later, after the
// requests of the Play that brought it (or of the page's start, for a queue kept from before).
const PRELOAD_PANELS_AFTER_MS = 500;

export type { OpenPanel } from "./panel_escape";

const SMALL_SCREEN = "(max-width: 767px)";
/** Whether the window is narrower than the frame's wide layout (768 pixels). */
export function useSmallScreen(): boolean {
  return useSyncExternalStore(
    (listener) => {
      const query = window.matchMedia(SMALL_SCREEN);
      query.addEventListener("change", listener);
      return () => query.removeEventListener("change", listener);
    },
    () => window.matchMedia(SMALL_SCREEN).matches,
  );
}

/** The mini player of small screens: a progress line, the cover and title open the sheet. */
function MiniBar({ track, onOpen }: { track: PlayerTrack; onOpen: () => void }) {
  const time = usePlayerState((s) => s.time);
  const duration = usePlayerState((s) => s.duration);
  const error = usePlayerState((s) => s.error);
  const hasNext = usePlayerState((s) => !!nextItem(s.queue));
  const share = duration > 0 ? Math.min(100, (time / duration) * 100) : 0;
  return (
    <>
      <div className="mini-progress" style={{ width: `${share}%` }} />
      <button type="button" className="mini-display" onClick={onOpen}>
        {track.hasArt && track.albumId ? <img src={artUrl(track.albumId, 96, track.artVersion)} alt="" /> : <span className="cover-blank" />}
        <span className="mini-text">
          <span className="player-title">{track.title}</span>
          <span className={error ? "player-error" : "muted"}>{error ?? track.artist}</span>
        </span>
      </button>
      <PlayPauseButton />
      <button type="button" className="icon-button" aria-label="Next track" disabled={!hasNext} onClick={() => getPlayer().next()}>
        <SkipForward size={18} aria-hidden="true" />
      </button>
    </>
  );
}

function useEqState() {
  return useSyncExternalStore(eqStore.subscribe, eqStore.get);
}

/** The queue's source link; a playlist without a name asks for the user's playlist list. */
export function useSourceLink(track: PlayerTrack | undefined): SourceLink | null {
  const source = usePlayerState((s) => s.queue.source);
  const list = useQuery({ ...playlistsQuery(), enabled: needsPlaylistList(source) });
  return sourceLink(source, track, list.data);
}

/** The badge of a track as the display shows it, or "" when the record has none. */
const badgeOf = (track: PlayerTrack) => (typeof track.badge === "string" ? track.badge : "");

/**
 * How the track streams when it isn't its own file: as FLAC, or the smaller copy although the
 * chosen quality is the original. The short form is followed by the badge, so its separator
 * only shows when there is a badge to follow.
 */
export function StreamNote({ track, large = false }: { track: PlayerTrack; large?: boolean }) {
  const streamAs = usePlayerState((s) => s.streamAs);
  const quality = usePlayerState((s) => s.quality);
  const badge = badgeOf(track);
  const format = badge || (track.suffix ?? "").toUpperCase() || "the original";
  if (streamAs === "flac")
    return (
      <span className="stream-note" title={`This browser can't play ${format} directly, so it streams it as FLAC, still keeping every sample.`}>
        {large ? `${badge || "The original"}, converted to FLAC for this browser` : badge ? "as flac ·" : "as flac"}
      </span>
    );
  if (streamAs === "data-saver" && quality === "original")
    return (
      <span className="stream-note" title={`This browser cannot play ${format}, so it streams a smaller converted version.`}>
        {large ? "Smaller stream: this browser cannot play the original" : badge ? "smaller ·" : "smaller stream"}
      </span>
    );
  return null;
}

function EqNote() {
  const eq = useEqState();
  if (!(eq.allowed && eq.on && !eq.unavailable)) return null;
  return <span title={`EQ on: ${eqStore.profile().name}`}>{eq.bypass ? " · eq off to compare" : " · eq"}</span>;
}

/** How much of a slider's track shows filled (0 to 1), for the shared slider look. */
function rangeFill(share: number): CSSProperties {
  return { "--fill": `${Math.round(Math.min(1, Math.max(0, share)) * 1000) / 10}%` } as CSSProperties;
}

/** The seek bar: a drag seeks once, on release; keys seek at once and stay the bar's own. */
export function SeekBar() {
  const player = getPlayer();
  const time = usePlayerState((s) => s.time);
  const duration = usePlayerState((s) => s.duration);
  const [dragged, setDragged] = useState<number | null>(null);
  const max = Math.max(1, Math.floor(duration));
  const value = dragged ?? Math.floor(time);
  return (
    <input
      type="range"
      className="seek-bar"
      style={rangeFill(Math.min(value, max) / max)}
      aria-label="Seek"
      min={0}
      max={max}
      step={1}
      value={Math.min(value, max)}
      aria-valuetext={`${formatClock(value)} of ${formatClock(duration)}`}
      onPointerDown={() => setDragged(Math.floor(time))}
      onPointerUp={() => {
        if (dragged !== null) player.seek(dragged);
        setDragged(null);
      }}
      onPointerCancel={() => setDragged(null)}
      onChange={(event) => {
        const seconds = Number(event.target.value);
        if (dragged !== null) setDragged(seconds);
        else player.seek(seconds);
      }}
      // Its arrows and Home/End move the bar, not the playback keys; Escape still closes what holds it.
      onKeyDown={(event) => event.key !== "Escape" && event.stopPropagation()}
    />
  );
}

function PlayPauseButton({ large = false }: { large?: boolean }) {
  const status = usePlayerState((s) => s.status);
  const busy = status === "playing" || status === "loading";
  return (
    <button
      type="button"
      className={`icon-button play-button${large ? " is-large" : ""}`}
      aria-label={busy ? "Pause" : "Play"}
      data-status={status}
      onClick={() => getPlayer().toggle()}
    >
      {status === "loading" ? (
        <span className="spinner" aria-hidden="true" />
      ) : busy ? (
        <Pause size={large ? 28 : 20} fill="currentColor" aria-hidden="true" />
      ) : (
        <Play size={large ? 28 : 20} fill="currentColor" aria-hidden="true" />
      )}
    </button>
  );
}

export function Transport({ large = false }: { large?: boolean }) {
  const player = getPlayer();
  const hasNext = usePlayerState((s) => !!nextItem(s.queue));
  return (
    <div className={large ? "transport is-large" : "transport"}>
      <button type="button" className="icon-button" aria-label="Previous" onClick={() => player.prev()}>
        <SkipBack size={large ? 24 : 18} aria-hidden="true" />
      </button>
      <PlayPauseButton large={large} />
      <button type="button" className="icon-button" aria-label="Next track" disabled={!hasNext} onClick={() => player.next()}>
        <SkipForward size={large ? 24 : 18} aria-hidden="true" />
      </button>
    </div>
  );
}

/** Mute, and on wide windows the volume slider. */
export function Volume() {
  const player = getPlayer();
  const volume = usePlayerState((s) => s.volume);
  const muted = usePlayerState((s) => s.muted);
  const small = useSmallScreen();
  const Mark = muted || volume === 0 ? VolumeX : volume < 0.5 ? Volume1 : Volume2;
  return (
    <div className="volume">
      <button type="button" className="icon-button" aria-label={muted ? "Unmute" : "Mute"} aria-pressed={muted} onClick={() => player.toggleMute()}>
        <Mark size={18} aria-hidden="true" />
      </button>
      {!small && (
        <input
          type="range"
          className="volume-range"
          style={rangeFill(muted ? 0 : volume)}
          aria-label="Volume"
          min={0}
          max={100}
          value={muted ? 0 : Math.round(volume * 100)}
          aria-valuetext={`${muted ? 0 : Math.round(volume * 100)}%`}
          onChange={(event) => player.setVolume(Number(event.target.value) / 100)}
        />
      )}
    </div>
  );
}

interface AudioOutput {
  id: number;
  name: string;
  kind: "builtin" | "bluetooth" | "usb" | "hdmi" | "other";
  current: boolean;
}

const OUTPUTS_POLL_MS = 20_000;
const OUTPUT_MARKS = { builtin: Speaker, bluetooth: Bluetooth, usb: Usb, hdmi: Tv, other: Speaker } as const;

/**
 * The audio outputs menu: asked again every 20 s while shown, with the web view's wireless targets
 * as its last entry. Without outputs it is the wireless-target button alone, or nothing.
 */
export function AudioOutputs() {
  const [outputs, setOutputs] = useState<AudioOutput[]>([]);
  const airplay = usePlayerState((s) => s.airplay);
  const refresh = useCallback(() => {
    audioOutputs()
      .then((list) => setOutputs(Array.isArray(list) ? (list as AudioOutput[]) : []))
      .catch(() => setOutputs([]));
  }, []);
  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, OUTPUTS_POLL_MS);
    return () => clearInterval(timer);
  }, [refresh]);
  const wireless = airplay.available || airplay.on;
  const airplayOn = "AirPlay is on. Choose a speaker";
  if (outputs.length === 0) {
    if (!wireless) return null;
    const label = airplay.on ? airplayOn : "AirPlay";
    return (
      <button type="button" className={`icon-button${airplay.on ? " is-active" : ""}`} aria-label={label} title={label} onClick={() => getPlayer().showAirPlay()}>
        <Airplay size={18} aria-hidden="true" />
      </button>
    );
  }
  const current = outputs.find((output) => output.current);
  const Mark = current?.kind === "bluetooth" ? Headphones : Speaker;
  const choose = (id: number) => {
    audioOutputSet(id)
      .catch((failure: unknown) => toast(typeof failure === "string" ? failure : "Something went wrong.", "error"))
      .finally(refresh);
  };
  const items: MenuItem[] = outputs.map((output) => {
    const OutputMark = OUTPUT_MARKS[output.kind] ?? Speaker;
    return { label: output.name, icon: <OutputMark size={16} aria-hidden="true" />, checked: output.current && !airplay.on, onSelect: () => choose(output.id) };
  });
  if (wireless) items.push({ label: "AirPlay speakers and TVs", icon: <Airplay size={16} aria-hidden="true" />, onSelect: () => getPlayer().showAirPlay() });
  return (
    <MenuButton
      label={airplay.on ? airplayOn : current ? `Playing on ${current.name}` : "Speakers"}
      trigger={<Mark size={18} aria-hidden="true" />}
      className="icon-button"
      items={items}
    />
  );
}

/**
 * The display's cover: on the album wall a button that asks the wall for the playing album, rather
 * than leaving it; elsewhere a link to where the music plays from, else the track's album.
 */
function DisplayCover({ track, size, onNavigate }: { track: PlayerTrack; size: number; onNavigate?: () => void }) {
  const link = useSourceLink(track);
  const navigate = useNavigate();
  const onWall = isWallPath(useLocation().pathname);
  const image = track.hasArt && track.albumId ? <img src={artUrl(track.albumId, size, track.artVersion)} alt="" /> : <span className="cover-blank" />;
  if (onWall && !track.preview)
    return (
      <button
        type="button"
        className="player-cover"
        aria-label={`Go to ${track.album}`}
        title={`Go to ${track.album}`}
        onClick={() => {
          onNavigate?.();
          if (!requestShowPlayingAlbum()) navigate(albumLinkOf(track));
        }}
      >
        {image}
      </button>
    );
  return (
    <Link to={link?.to ?? albumLinkOf(track)} className="player-cover" aria-label={track.album} onClick={onNavigate}>
      {image}
    </Link>
  );
}

/** The display's second line: the error when there is one, else the artist and a named radio. */
function DisplaySecondLine({ track, onNavigate }: { track: PlayerTrack; onNavigate?: () => void }) {
  const error = usePlayerState((s) => s.error);
  const source = usePlayerState((s) => s.queue.source);
  const artistLink = artistLinkOf(track);
  const seed = radioSeed(source);
  return (
    <div className="player-second-line">
      {error ? (
        <span className="player-error" role="alert">
          {error}
        </span>
      ) : (
        <>
          {artistLink ? (
            <Link to={artistLink} onClick={onNavigate}>
              {track.artist}
            </Link>
          ) : (
            <span>{track.artist}</span>
          )}
          {seed && source?.name ? (
            <Link to={`/radio/${seed.kind}/${seed.id}`} title={`Playing from ${source.name} radio`} onClick={onNavigate}>
              {" "}
              · {source.name} radio
            </Link>
          ) : null}
        </>
      )}
    </div>
  );
}

/** The notes at the display's right: data saver (bar only), preview, stream note, badge and EQ. */
function DisplayNotes({ track, large }: { track: PlayerTrack; large: boolean }) {
  const quality = usePlayerState((s) => s.quality);
  const badge = badgeOf(track);
  return (
    <span className="player-notes">
      {quality === "data-saver" && !track.preview && !large && (
        <button
          type="button"
          className="link-button"
          title="Data saver is on: a smaller stream. Turn it off in Settings or here."
          onClick={() => getPlayer().setQuality("original")}
        >
          data saver ·
        </button>
      )}{" "}
      {track.preview ? (
        <span title="A 30-second preview from Apple">preview · apple</span>
      ) : (
        <>
          <StreamNote track={track} />{" "}
          {(badge || track.convertedFrom) && (
            <span title={track.convertedFrom ? String(track.convertedFrom) : undefined}>
              {badge}
              {track.convertedFrom ? " · converted" : ""}
            </span>
          )}
          <EqNote />
        </>
      )}
    </span>
  );
}

function DisplayTimes() {
  const time = usePlayerState((s) => s.time);
  const duration = usePlayerState((s) => s.duration);
  return (
    <span className="player-times">
      {formatClock(time)} / {formatClock(duration)}
    </span>
  );
}

/**
 * The now-playing display: the cover, the title with the position and the duration, the artist
 * line, the notes and the seek bar. The bar shows it small; the now-playing sheet large.
 */
export function Display({ track, large = false, onNavigate }: { track: PlayerTrack; large?: boolean; onNavigate?: () => void }) {
  if (large)
    return (
      <div className="player-display is-large">
        <DisplayCover track={track} size={512} onNavigate={onNavigate} />
        <h2 className="player-title">{track.title}</h2>
        <DisplaySecondLine track={track} onNavigate={onNavigate} />
        <DisplayNotes track={track} large />
        <SeekBar />
        <DisplayTimes />
      </div>
    );
  return (
    <div className="player-display">
      <DisplayCover track={track} size={128} />
      <div className="player-text">
        <div className="player-title-line">
          <span className="player-title">{track.title}</span>
          <DisplayTimes />
          <DisplayNotes track={track} large={false} />
        </div>
        <DisplaySecondLine track={track} />
        <SeekBar />
      </div>
    </div>
  );
}

/** Publishes the bar's height as --player-space while it is shown. */
function usePlayerSpace(bar: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    const element = bar.current;
    if (!element) return;
    const root = document.documentElement;
    const update = () => root.style.setProperty("--player-space", `${Math.max(0, window.innerHeight - element.getBoundingClientRect().top)}px`);
    update();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(element);
    window.addEventListener("resize", update);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", update);
      root.style.removeProperty("--player-space");
    };
  }, [bar]);
}

function Bar() {
  const player = getPlayer();
  const track = usePlayerState((s) => currentItem(s.queue)?.track);
  const eq = useEqState();
  const [panel, setPanel] = useState<OpenPanel>("none");
  const [lyricsFromSheet, setLyricsFromSheet] = useState(false);
  const small = useSmallScreen();
  const bar = useRef<HTMLDivElement>(null);
  usePlayerSpace(bar);

  // A chunk that fails here is fetched again when its panel is opened, which tells the failure.
  useEffect(() => {
    const timer = setTimeout(() => PANELS.forEach((panel) => void panel.preload().catch(() => {})), PRELOAD_PANELS_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  // The sheet is the small screen's: a window grown wide has the whole bar, and no sheet to go back to.
  useEffect(() => {
    if (small) return;
    setPanel((open) => (open === "now" ? "none" : open));
    setLyricsFromSheet(false);
  }, [small]);

  // The keys read the panel shown; the album stage asks through playerTakesEscape.
  const shownPanel = useRef(panel);
  shownPanel.current = panel;
  useEffect(() => {
    notePlayerPanel(panel, lyricsFromSheet);
    return () => notePlayerPanel("none", false);
  }, [panel, lyricsFromSheet]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if (event.key === "Escape") {
        const open = shownPanel.current;
        const next = panelAfterEscape(open, lyricsFromSheet, document.fullscreenElement !== null);
        // A closed panel uses the key up: nothing else closes on the same press.
        if (next === open) return;
        event.preventDefault();
        setPanel(next);
        return;
      }
      if (playbackKey(event, player)) {
        event.preventDefault();
        return;
      }
      if ((event.key === "f" || event.key === "F") && !event.metaKey && !event.ctrlKey && !event.altKey && !keyBelongsToFocus(event)) {
        event.preventDefault();
        setPanel((open) => (open === "full" ? "none" : "full"));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [player, lyricsFromSheet]);

  if (!track) return null;
  const toggle = (which: OpenPanel) => {
    setLyricsFromSheet(false);
    setPanel((open) => (open === which ? "none" : which));
  };
  const close = () => setPanel(panel === "lyrics" && lyricsFromSheet ? "now" : "none");
  const eqActive = eq.allowed && eq.on && !eq.unavailable;
  return (
    <>
      <div className={small ? "player-bar is-mini" : "player-bar"} ref={bar} role="region" aria-label="Player">
        {small ? (
          <MiniBar track={track} onOpen={() => setPanel("now")} />
        ) : (
          <>
        <Transport />
        <Display track={track} />
        <div className="player-buttons">
          {!track.preview && (
            <button type="button" className={`icon-button${panel === "lyrics" ? " is-active" : ""}`} aria-label="Lyrics" aria-expanded={panel === "lyrics"} onClick={() => toggle("lyrics")}>
              <MicVocal size={18} aria-hidden="true" />
            </button>
          )}
          <button type="button" className={`icon-button${panel === "queue" ? " is-active" : ""}`} aria-label="Queue" aria-expanded={panel === "queue"} onClick={() => toggle("queue")}>
            <ListMusic size={18} aria-hidden="true" />
          </button>
          {eq.allowed && (
            <button
              type="button"
              className={`icon-button${panel === "eq" || eqActive ? " is-active" : ""}`}
              aria-label="EQ"
              aria-expanded={panel === "eq"}
              title={eqActive ? "EQ (on)" : "EQ"}
              onClick={() => toggle("eq")}
            >
              <SlidersHorizontal size={18} aria-hidden="true" />
            </button>
          )}
          <AudioOutputs />
          <Volume />
          {/* A plain button: the window's web view gives a button with a popup the combo box's role, and a
              screen reader there would offer "Full screen" as a list to pick from. The full player takes
              the focus as it opens, which says where the user is. */}
          <button type="button" className="icon-button" aria-label="Full screen" title="Full screen (F)" onClick={() => toggle("full")}>
            <Maximize2 size={18} aria-hidden="true" />
          </button>
        </div>
          </>
        )}
      </div>
      <Suspense fallback={null}>
        {panel === "queue" && <QueuePanel onClose={close} />}
        {panel === "lyrics" && <LyricsPanel onClose={close} />}
        {panel === "eq" && <EqPanel onClose={close} />}
        {panel === "full" && <FullPlayer onClose={close} />}
        {panel === "now" && (
          <NowPlayingSheet
            onClose={close}
            onLyrics={() => {
              setLyricsFromSheet(true);
              setPanel("lyrics");
            }}
            onQueue={() => {
              setLyricsFromSheet(false);
              setPanel("queue");
            }}
          />
        )}
      </Suspense>
    </>
  );
}

/** A fault in the player's views forgets the queue (and its saved copy) instead of failing the frame. */
export class PlayerBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    console.error("sonvella: the player bar failed; its queue was reset", error);
    getPlayer().reset();
    this.setState({ failed: false });
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

export function PlayerBar() {
  return (
    <PlayerBoundary>
      <Bar />
    </PlayerBoundary>
  );
}
