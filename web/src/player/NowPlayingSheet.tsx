// The now-playing sheet of small screens: the source, the large cover and display, the transport,
// and Lyrics, the data saver switch and Queue.
import { ChevronDown } from "lucide-react";
import { useEffect, useRef } from "react";
import { Link } from "react-router";
import { artUrl } from "../api/media";
import { formatClock } from "../services/format";
import { getPlayer, useCurrentTrack, usePlayerState } from "./index";
import { SeekBar, StreamNote, Transport, useSourceLink } from "./PlayerBar";

export default function NowPlayingSheet({ onClose, onLyrics, onQueue }: { onClose: () => void; onLyrics: () => void; onQueue: () => void }) {
  const track = useCurrentTrack();
  const quality = usePlayerState((s) => s.quality);
  const time = usePlayerState((s) => s.time);
  const duration = usePlayerState((s) => s.duration);
  const error = usePlayerState((s) => s.error);
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  const link = useSourceLink(track);
  if (!track) return null;
  const dataSaver = quality === "data-saver";
  return (
    <div className="now-playing-sheet" role="dialog" aria-label="Now playing">
      <div className="sheet-top">
        <button type="button" className="icon-button" aria-label="Close" ref={close} onClick={onClose}>
          <ChevronDown size={20} aria-hidden="true" />
        </button>
        {link ? (
          <Link to={link.to} onClick={onClose}>
            Playing from {link.text}
          </Link>
        ) : (
          <span className="tag">Now playing</span>
        )}
      </div>
      {track.hasArt && track.albumId ? <img className="sheet-cover" src={artUrl(track.albumId, 512, track.artVersion)} alt={track.album} /> : <span className="sheet-cover cover-blank" />}
      <h2>{track.title}</h2>
      <p>{error ? <span role="alert">{error}</span> : track.artist}</p>
      <StreamNote track={track} />
      <SeekBar />
      <p className="muted">
        {formatClock(time)} / {formatClock(duration)}
      </p>
      <Transport large />
      <div className="sheet-row">
        {!track.preview && (
          <button type="button" className="button" onClick={onLyrics}>
            Lyrics
          </button>
        )}
        <button
          type="button"
          role="switch"
          aria-checked={dataSaver}
          aria-label="Data saver"
          className="button"
          title={dataSaver ? "Data saver: smaller stream for mobile data" : "Original quality"}
          onClick={() => getPlayer().setQuality(dataSaver ? "original" : "data-saver")}
        >
          {dataSaver ? "Data saver" : "Original"}
        </button>
        <button type="button" className="button" onClick={onQueue}>
          Queue
        </button>
      </div>
    </div>
  );
}
