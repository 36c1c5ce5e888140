// The page's one `Player`, made on first use with the real browser facilities, and the hooks views
// follow it with. Views import from here: `getPlayer`, `usePlayerState`, `useCurrentTrack`,
// `useNowPlaying`, and the queue helpers `playButtonState`, `shuffleTracks`, `radioSource`.
import { useSyncExternalStore } from "react";
import { api } from "../api/methods";
import { media, probeStream } from "../api/media";
import { onBeforeReload } from "../app/reload_for_update";
import { onSignOut } from "../auth/sign_out";
import { onTagsEdited } from "../cache/invalidation";
import { onTabRunEnded } from "../services/earlier_run";
import { WINDOW_CLOSING_EVENT } from "../services/page_settings";
import { sessionStorageArea, storage } from "../services/storage";
import { toast } from "../services/toast";
import { eqOutput } from "../eq/eq_output";
import { Player, type AudioLike, type PlayerState } from "./player";
import { currentItem, type PlayerTrack } from "./queue";

export { Player } from "./player";
export type { PlayerState, PlayerStatus, Quality } from "./player";
export {
  playButtonState,
  radioSeed,
  radioSource,
  shuffleTracks,
  type PlayerTrack,
  type Queue,
  type QueueItem,
  type QueueSource,
} from "./queue";

let player: Player | null = null;

function hadGesture(): boolean {
  const activation = (navigator as Navigator & { userActivation?: { hasBeenActive: boolean } }).userActivation;
  return activation ? activation.hasBeenActive : true;
}

/** The page's player, created on first use. */
export function getPlayer(): Player {
  if (player) return player;
  player = new Player({
    createAudio: () => document.createElement("audio") as unknown as AudioLike,
    mount: (element) => document.body.appendChild(element as unknown as HTMLAudioElement),
    local: storage,
    session: sessionStorageArea,
    streamUrl: (id, kind) => media.streamUrl(id, kind),
    report: (trackId, stage) => api.play(trackId, stage),
    radio: (kind, id, exclude) => api.radio(kind, id, exclude),
    probe: probeStream,
    toast,
    mediaSession: "mediaSession" in navigator ? navigator.mediaSession : null,
    artBase: location.origin,
    eq: eqOutput,
    hadGesture,
    onPageHide: (run) => {
      window.addEventListener("pagehide", run);
      window.addEventListener(WINDOW_CLOSING_EVENT, run);
    },
    onBeforeReload: (run) => {
      onBeforeReload(run);
    },
  });
  const created = player;
  onSignOut(() => created.reset());
  // Its stream's origin is no longer Sonvella's: the element asks it for nothing more.
  onTabRunEnded(() => created.pause());
  // A volume chosen in another open page sounds here too.
  storage.subscribe((key) => {
    if (key === "sonvella.volume") created.followVolume();
  });
  // Edited records replace the queued ones; a new cover shows under its new version.
  onTagsEdited(({ tracks, artChanged }) => {
    if (tracks?.length) created.replaceTracks(tracks as PlayerTrack[]);
    for (const { albumId, artVersion } of artChanged ?? [])
      created.updateTracks((track) => (track.albumId === albumId ? { ...track, artVersion, hasArt: true } : track));
  });
  // Reachable from the console and from the browser tests, which drive playback without the
  // browsing screens.
  (window as Window & { sonvellaPlayer?: Player }).sonvellaPlayer = created;
  return created;
}

/** Re-renders when the selected value changes. */
export function usePlayerState<T>(select: (state: PlayerState) => T): T {
  const instance = getPlayer();
  return useSyncExternalStore(
    (listener) => instance.subscribe(listener),
    () => select(instance.get()),
  );
}

export function useCurrentTrack(): PlayerTrack | undefined {
  return usePlayerState((state) => currentItem(state.queue)?.track);
}

/** "playing" or "paused" while the track is the current one, else null: all a song row follows. */
export function useNowPlaying(trackId: string): "playing" | "paused" | null {
  return usePlayerState((state) =>
    currentItem(state.queue)?.track.id === trackId ? (state.status === "playing" ? "playing" : "paused") : null,
  );
}
