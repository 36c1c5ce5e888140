// The buttons the library views share: the favourite heart, the big play button of album and
// artist pages, and the play button over cards.
import { useQueryClient } from "@tanstack/react-query";
import { Heart, Loader2, Pause, Play } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { afterStarSettled } from "../cache/invalidation";
import { getPlayer, playButtonState, usePlayerState, type PlayerTrack, type QueueSource } from "../player";
import { toast } from "../services/toast";

export type StarKind = "track" | "album" | "artist";

/** Stars or unstars; a failure shows its text. Every star-related answer is fetched again after. */
export function useStarChange() {
  const client = useQueryClient();
  return async (kind: StarKind, id: string, star: boolean): Promise<boolean> => {
    try {
      await (star ? api.star(kind, id) : api.unstar(kind, id));
      return true;
    } catch (error) {
      toast(errorText(error), "error");
      return false;
    } finally {
      void afterStarSettled(client);
    }
  };
}

export function FavoriteButton({ type, id, starred, name }: { type: StarKind; id: string; starred: boolean; name: string }) {
  const change = useStarChange();
  // The clicked state shows until the cached value changes; a failure falls back to the cached one.
  const [shown, setShown] = useState<boolean | null>(null);
  const cached = useRef(starred);
  useEffect(() => {
    if (cached.current !== starred) setShown(null);
    cached.current = starred;
  }, [starred]);
  const on = shown ?? starred;
  return (
    <button
      type="button"
      className={on ? "icon-button favorite-button is-on" : "icon-button favorite-button"}
      aria-pressed={on}
      aria-label={on ? `Remove ${name} from favorites` : `Add ${name} to favorites`}
      title={on ? "Remove from favorites" : "Add to favorites"}
      onClick={async (event) => {
        event.stopPropagation();
        setShown(!on);
        if (!(await change(type, id, !on))) setShown(null);
      }}
      onDoubleClick={(event) => event.stopPropagation()}
    >
      <Heart size={18} fill={on ? "currentColor" : "none"} aria-hidden="true" />
    </button>
  );
}

/** The state of a source against the player: "play", "pause" (it plays) or "resume" (it is paused). */
export function useSourceState(source: QueueSource | null | undefined): "play" | "pause" | "resume" {
  return usePlayerState((state) =>
    playButtonState(state.queue, state.status === "playing" || state.status === "loading", source, state.ended),
  );
}

export function PlayButton({
  source,
  name,
  onPlay,
  disabled = false,
}: {
  source: QueueSource;
  name: string;
  onPlay: () => void;
  disabled?: boolean;
}) {
  const state = useSourceState(source);
  return (
    <button
      type="button"
      className="button is-primary play-button"
      disabled={disabled}
      aria-label={state === "pause" ? `Pause ${name}` : undefined}
      onClick={() => {
        if (state === "pause") getPlayer().pause();
        else if (state === "resume") getPlayer().play();
        else onPlay();
      }}
    >
      {state === "pause" ? <Pause size={18} aria-hidden="true" /> : <Play size={18} aria-hidden="true" />}
      <span>{state === "pause" ? "Pause" : "Play"}</span>
    </button>
  );
}

/**
 * The play button over a card: pauses or resumes its source when current, else fetches the tracks
 * and plays them from the first. Visible on hover or focus, and always while its source plays.
 */
export function CardPlayButton({
  source,
  name,
  tracks,
}: {
  source: QueueSource;
  name: string;
  tracks: () => Promise<PlayerTrack[]>;
}) {
  const state = useSourceState(source);
  const [busy, setBusy] = useState(false);
  const playing = state === "pause";
  return (
    <button
      type="button"
      className={playing || busy ? "card-play is-shown" : "card-play"}
      aria-label={playing ? `Pause ${name}` : `Play ${name}`}
      title={playing ? `Pause ${name}` : `Play ${name}`}
      onClick={async (event) => {
        event.preventDefault();
        event.stopPropagation();
        if (state === "pause") return getPlayer().pause();
        if (state === "resume") return getPlayer().play();
        setBusy(true);
        try {
          const list = await tracks();
          if (list.length > 0) getPlayer().playTracks(list, 0, source);
        } catch (error) {
          toast(errorText(error), "error");
        } finally {
          setBusy(false);
        }
      }}
    >
      {busy ? (
        <Loader2 size={20} className="spin" aria-hidden="true" />
      ) : playing ? (
        <Pause size={20} aria-hidden="true" />
      ) : (
        <Play size={20} aria-hidden="true" />
      )}
    </button>
  );
}
