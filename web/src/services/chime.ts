// The soft chime when an upload finishes: two rising notes, or a lower pair when something wasn't
// added. Drawn with Web Audio, so it needs no sound file; silent where audio can't start.

export function playChime(kind: "done" | "partly" = "done"): void {
  try {
    const context = new AudioContext();
    const notes = kind === "done" ? [660, 880] : [440, 370];
    notes.forEach((frequency, index) => {
      const start = context.currentTime + index * 0.16;
      const tone = context.createOscillator();
      const level = context.createGain();
      tone.type = "sine";
      tone.frequency.value = frequency;
      level.gain.setValueAtTime(0.0001, start);
      level.gain.exponentialRampToValueAtTime(0.18, start + 0.02);
      level.gain.exponentialRampToValueAtTime(0.0001, start + 0.5);
      tone.connect(level).connect(context.destination);
      tone.start(start);
      tone.stop(start + 0.55);
    });
    setTimeout(() => void context.close().catch(() => {}), 1200);
  } catch {
    // No audio here: the chime is a nicety.
  }
}
