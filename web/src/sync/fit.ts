// What the fit dialog offers when a sync won't fit on the card: filling the card with whole
// albums (unless the player already does), and smaller files when that saves anything.
import { formatSize } from "../services/format";
import { smallFileEstimate, type SyncPlan } from "./plan";
import type { SyncPlayer } from "./players";

export type FitChoice = "fill" | "smaller";

export interface FitOffer {
  /** "Fill the card" is offered. */
  fill: boolean;
  /** Bytes that MP3 320 files would save, or null when "Smaller files on this player" isn't offered. */
  saving: number | null;
}

export function fitOffer(player: Pick<SyncPlayer, "music" | "options">, plan: SyncPlan | null | undefined): FitOffer {
  const small = player.options.audio === "mp3-320" || player.options.audio === "aac-256";
  const bytes = plan ? plan.tracks.reduce((sum, track) => sum + track.size, 0) : 0;
  const saving = plan ? bytes - smallFileEstimate(plan) : 0;
  return { fill: player.music !== "fit", saving: !small && saving > 0 ? saving : null };
}

/** The dialog's opening line: the shortfall when it is known. */
export const fitNeedText = (short: number | null) =>
  short !== null && short > 0 ? `This sync needs about ${formatSize(short)} more than the card has free.` : "The card is full.";

/** The change a choice makes to the player, and the notice that says so. */
export function fitChange(choice: FitChoice, name: string): { change: Record<string, unknown>; notice: string } {
  return choice === "fill"
    ? { change: { music: "fit" }, notice: `${name} now gets what fits. Sync to put it on.` }
    : { change: { options: { audio: "mp3-320" } }, notice: `${name} now gets MP3 320 files. Sync to put them on.` };
}
