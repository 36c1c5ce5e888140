// The chime at the end of an upload: two soft rising notes when everything went, a lower falling
// pair when something did not. The upload list and the Preferences preview both play it from
// here, so the preview sounds as the real one does; the user can turn it off
// ("sonvella.upload.sound" = "off").
import { setStored, useStored } from "../settings/stored_choice";
import { storage } from "../services/storage";
import type { UploadItem } from "./items";

export const SOUND_KEY = "sonvella.upload.sound";

export const uploadSound = () => storage.get(SOUND_KEY) !== "off";
export const setUploadSound = (on: boolean) => setStored(SOUND_KEY, on ? null : "off");
export const useUploadSound = () => useStored(SOUND_KEY) !== "off";

export type ChimeKind = "done" | "problem";

/** The two notes of each chime, in Hz: a major third up (E5, G♯5), or down from A4 to F♯4. */
export const CHIME_NOTES: Record<ChimeKind, readonly [number, number]> = { done: [659.25, 830.61], problem: [440, 369.99] };
/** When the first note starts, the gap to the second, and each note's shape, in seconds. */
export const CHIME_SHAPE = { lead: 0.02, gap: 0.13, rise: 0.015, peak: 0.07, fall: 0.9, stop: 0.95 } as const;

/**
 * Schedules the chime's two notes on `context`, the first `CHIME_SHAPE.lead` seconds from its
 * present time. Each note starts silent, rises to the peak gain and falls away exponentially.
 */
export function scheduleChime(context: BaseAudioContext, kind: ChimeKind): void {
  const start = context.currentTime + CHIME_SHAPE.lead;
  CHIME_NOTES[kind].forEach((frequency, index) => {
    const at = start + index * CHIME_SHAPE.gap;
    const tone = context.createOscillator();
    const level = context.createGain();
    tone.type = "sine";
    tone.frequency.value = frequency;
    level.gain.setValueAtTime(0, at);
    level.gain.linearRampToValueAtTime(CHIME_SHAPE.peak, at + CHIME_SHAPE.rise);
    level.gain.exponentialRampToValueAtTime(0.0001, at + CHIME_SHAPE.fall);
    tone.connect(level).connect(context.destination);
    tone.start(at);
    tone.stop(at + CHIME_SHAPE.stop);
  });
}

/**
 * Which chime a finished run earns: none when it held no music (only folder art) or the user
 * stopped all of its music, "problem" when any of its music failed or was refused, else "done".
 */
export function chimeForRun(items: readonly Pick<UploadItem, "kind" | "status">[]): ChimeKind | null {
  const music = items.filter((item) => item.kind === "audio");
  if (music.length === 0 || music.every((item) => item.status === "cancelled")) return null;
  return music.some((item) => item.status === "failed" || item.status === "rejected") ? "problem" : "done";
}

let context: AudioContext | null = null;

/** Plays the chime when the sound preference is on and the page can make sound; else nothing. */
export function playChime(kind: ChimeKind): void {
  if (!uploadSound() || typeof AudioContext === "undefined") return;
  try {
    context ??= new AudioContext();
    // A context made before the user touched the page starts suspended.
    if (context.state === "suspended") void context.resume().catch(() => {});
    scheduleChime(context, kind);
  } catch {
    // No sound device or a blocked audio context: the chime is only a nicety.
  }
}
