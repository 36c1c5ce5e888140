// The chime at the end of an upload: two soft rising notes when everything went, a lower falling
// pair when something did not; the user can turn it off ("sonvella.upload.sound" = "off").
import { setStored, useStored } from "../settings/stored_choice";
import { storage } from "../services/storage";

export const SOUND_KEY = "sonvella.upload.sound";

export const uploadSound = () => storage.get(SOUND_KEY) !== "off";
export const setUploadSound = (on: boolean) => setStored(SOUND_KEY, on ? null : "off");
export const useUploadSound = () => useStored(SOUND_KEY) !== "off";

export const CHIME_NOTES = { done: [660, 880], problem: [440, 330] } as const;

let context: AudioContext | null = null;

export function playChime(kind: "done" | "problem"): void {
  if (!uploadSound() || typeof AudioContext === "undefined") return;
  try {
    context ??= new AudioContext();
    const start = context.currentTime;
    CHIME_NOTES[kind].forEach((frequency, index) => {
      const at = start + index * 0.16;
      const tone = context!.createOscillator();
      const level = context!.createGain();
      tone.type = "sine";
      tone.frequency.value = frequency;
      level.gain.setValueAtTime(0.0001, at);
      level.gain.exponentialRampToValueAtTime(0.15, at + 0.02);
      level.gain.exponentialRampToValueAtTime(0.0001, at + 0.35);
      tone.connect(level).connect(context!.destination);
      tone.start(at);
      tone.stop(at + 0.4);
    });
  } catch {
    // No sound device or a blocked audio context: the chime is only a nicety.
  }
}
