// The full-screen player: the cover on a blurred backdrop, the track, the transport, and beside it
// the stage lyrics or the queue (on wide windows). Its controls hide while playing after 3 s without
// a pointer move.
import { Maximize2, Minimize2, X } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import { artUrl } from "../api/media";
import { lyricsQuery } from "../cache/keys";
import { useNativeEvent } from "../native/events";
import { FULL_SCREEN_EVENT, type FullScreenEvent, isFullscreen, setFullscreen } from "../native/plugins";
import { formatClock } from "../services/format";
import { storage } from "../services/storage";
import { useCurrentTrack, usePlayerState } from "./index";
import type { LyricsAnswer } from "./lyrics";
import { AudioOutputs, SeekBar, StreamNote, Transport, useSmallScreen, useSourceLink, Volume } from "./PlayerBar";
import { albumLinkOf, artistLinkOf } from "./source_link";
import { QueueBody } from "./QueuePanel";
import { useModalDialog } from "../ui/Modal";
import { arrowChoice } from "../ui/segmented";
import { failureText, TimedLyrics } from "./LyricsPanel";
import type { PlayerTrack } from "./queue";

const SIDE_KEY = "sonvella.fullPlayer.side";
const HIDE_AFTER_MS = 3000;

function StageLyrics({ track }: { track: PlayerTrack }) {
  const query = useQuery(lyricsQuery(track.id));
  const answer = query.data as LyricsAnswer | undefined;
  if (query.isPending) return <p className="stage-text">Loading lyrics</p>;
  if (query.isError) return <p className="stage-text">{failureText(track, query.error)}</p>;
  if (!answer || answer.status === "none") return <p className="stage-text">No lyrics for this song yet</p>;
  if (answer.status === "pending") return <p className="stage-text">Looking for lyrics</p>;
  if (answer.instrumental) return <p className="stage-text">Instrumental</p>;
  if ((answer.synced?.length ?? 0) > 0) return <TimedLyrics answer={answer} stage />;
  return <div className="stage-text plain-lyrics">{answer.plain ?? ""}</div>;
}

function Times({ part }: { part: "time" | "duration" }) {
  const seconds = usePlayerState((s) => (part === "time" ? s.time : s.duration));
  return <span className="full-player-time">{formatClock(seconds)}</span>;
}

type Side = "lyrics" | "queue";
const SIDE_NAMES: Record<Side, string> = { lyrics: "Lyrics", queue: "Up next" };

/** "Lyrics" and "Up next" as a tab list: Tab stops on the chosen one, the arrows choose the other. */
function SideTabs({ sides, shown, onChoose }: { sides: Side[]; shown: Side; onChoose: (side: Side) => void }) {
  const tabs = useRef(new Map<Side, HTMLButtonElement | null>());
  const onKeyDown = (event: React.KeyboardEvent) => {
    const index = arrowChoice(event.key, Math.max(0, sides.indexOf(shown)), sides.length);
    if (index === undefined) return;
    event.preventDefault();
    onChoose(sides[index]);
    tabs.current.get(sides[index])?.focus();
  };
  return (
    <div className="tabs" role="tablist" aria-label="Beside the track" onKeyDown={onKeyDown}>
      {sides.map((side) => (
        <button
          key={side}
          ref={(element) => void tabs.current.set(side, element)}
          type="button"
          role="tab"
          id={`full-player-tab-${side}`}
          className="tab"
          aria-selected={shown === side}
          aria-controls={`full-player-${side}`}
          tabIndex={shown === side ? 0 : -1}
          onClick={() => onChoose(side)}
        >
          {SIDE_NAMES[side]}
        </button>
      ))}
    </div>
  );
}

export default function FullPlayer({ onClose }: { onClose: () => void }) {
  const track = useCurrentTrack();
  const playing = usePlayerState((s) => s.status === "playing");
  const [side, setSide] = useState<Side>(storage.get(SIDE_KEY) === "lyrics" ? "lyrics" : "queue");
  const [filled, setFilled] = useState(false);
  const [hidden, setHidden] = useState(false);
  const close = useRef<HTMLButtonElement>(null);
  // Over everything: the browser's modal keeps Tab inside and the page behind inert, and the focus
  // goes back to what opened it.
  const dialog = useRef<HTMLDialogElement>(null);
  useModalDialog(dialog);
  const link = useSourceLink(track);
  const small = useSmallScreen();
  useEffect(() => close.current?.focus(), []);
  // The label follows the window as it is: the window manager grants a request a moment later, or
  // never, so the state is what the window tells when it changes, not a read right after asking.
  const told = useRef(false);
  useNativeEvent<FullScreenEvent>(FULL_SCREEN_EVENT, ({ payload }) => {
    told.current = true;
    setFilled(payload?.on === true);
  });
  useEffect(() => {
    document.body.style.overflow = "hidden";
    void isFullscreen().then((on) => {
      if (!told.current) setFilled(on);
    });
    return () => {
      document.body.style.overflow = "";
      void setFullscreen(false);
    };
  }, []);
  const fill = (on: boolean) => void setFullscreen(on);
  useEffect(() => {
    if (!playing) {
      setHidden(false);
      return;
    }
    let timer = setTimeout(() => setHidden(true), HIDE_AFTER_MS);
    const wake = () => {
      setHidden(false);
      clearTimeout(timer);
      timer = setTimeout(() => setHidden(true), HIDE_AFTER_MS);
    };
    window.addEventListener("pointermove", wake);
    window.addEventListener("keydown", wake);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("pointermove", wake);
      window.removeEventListener("keydown", wake);
    };
  }, [playing]);
  if (!track) return null;
  const shownSide = track.preview ? "queue" : side;
  const artistLink = artistLinkOf(track);
  const cover = track.hasArt && track.albumId ? artUrl(track.albumId, 1024, track.artVersion) : null;
  const choose = (which: Side) => {
    setSide(which);
    storage.set(SIDE_KEY, which);
  };
  return (
    <dialog
      ref={dialog}
      className={`full-player${playing ? " is-playing" : ""}${hidden ? " is-idle" : ""}`}
      aria-label="Full screen player"
      // Escape is the bar's key (it knows about the document's own full screen): the browser only
      // asks, and the element stays open until the bar takes it away.
      onCancel={(event) => event.preventDefault()}
    >
      {cover && <div className="full-player-backdrop" style={{ backgroundImage: `url("${cover}")` }} />}
      <div className="full-player-top">
        {/* Its tip goes below: to its right it would cover "Fill the screen" when the player opens with the focus here. */}
        <button type="button" className="icon-button" aria-label="Close full screen" title="Close (Esc)" data-tip-side="bottom" ref={close} onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="button is-small"
          onClick={() => fill(!filled)}
        >
          {filled ? <Minimize2 size={14} aria-hidden="true" /> : <Maximize2 size={14} aria-hidden="true" />}
          {filled ? "Leave full screen" : "Fill the screen"}
        </button>
        <span className="full-player-top-end">
          <AudioOutputs />
          <Volume />
        </span>
      </div>
      <div className="full-player-main">
        <div className="full-player-track">
          <Link to={link?.to ?? albumLinkOf(track)} onClick={onClose} className="full-player-cover">
            {cover ? <img src={cover} alt={track.album} /> : <span className="cover-blank" />}
          </Link>
          <h2>{track.title}</h2>
          <p>{artistLink ? <Link to={artistLink} onClick={onClose}>{track.artist}</Link> : track.artist}</p>
          <p>
            <Link to={albumLinkOf(track)} onClick={onClose}>
              {track.album}
            </Link>
          </p>
          <StreamNote track={track} large />
          {(track.preview || typeof track.badge === "string") && (
            <span className="tag" title={track.preview ? undefined : track.convertedFrom ? String(track.convertedFrom) : "The file as uploaded"}>
              {track.preview ? "Preview" : track.badge}
            </span>
          )}
          <div className="full-player-seek">
            <Times part="time" />
            <SeekBar />
            <Times part="duration" />
          </div>
          <Transport large />
        </div>
        {!small && (
          <div className="full-player-side">
            <SideTabs sides={track.preview ? ["queue"] : ["lyrics", "queue"]} shown={shownSide} onChoose={choose} />
            <div className="full-player-panel" role="tabpanel" id={`full-player-${shownSide}`} aria-labelledby={`full-player-tab-${shownSide}`}>
              {shownSide === "lyrics" ? <StageLyrics track={track} /> : <QueueBody onNavigate={onClose} />}
            </div>
          </div>
        )}
      </div>
    </dialog>
  );
}
