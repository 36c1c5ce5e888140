// The now-playing sheet of small screens: the source, the large display (cover, title, artist line,
// notes and seek bar), the transport, and Lyrics, the data saver switch, audio outputs and Queue.
import { ChevronDown } from "lucide-react";
import { useEffect, useRef } from "react";
import { useGiveFocusBack } from "../ui/focus";
import { Link } from "react-router";
import { getPlayer, useCurrentTrack, usePlayerState } from "./index";
import { AudioOutputs, Display, Transport, useSourceLink } from "./PlayerBar";

export default function NowPlayingSheet({ onClose, onLyrics, onQueue }: { onClose: () => void; onLyrics: () => void; onQueue: () => void }) {
  const track = useCurrentTrack();
  const quality = usePlayerState((s) => s.quality);
  const close = useRef<HTMLButtonElement>(null);
  const sheet = useRef<HTMLDivElement>(null);
  useEffect(() => close.current?.focus(), []);
  useGiveFocusBack(sheet);
  const link = useSourceLink(track);
  if (!track) return null;
  const dataSaver = quality === "data-saver";
  return (
    <div className="now-playing-sheet" role="dialog" aria-label="Now playing" ref={sheet}>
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
      <Display track={track} large onNavigate={onClose} />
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
        <AudioOutputs />
        <button type="button" className="button" onClick={onQueue}>
          Queue
        </button>
      </div>
    </div>
  );
}
