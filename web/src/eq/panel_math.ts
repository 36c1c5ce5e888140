// The equaliser panel without the screen: the curve's geometry and rounding, what keys, the wheel
// and the width arrows do to a band, the number fields' steps and parsing, the selected band's
// readout, and the spectrum meter's columns and ballistics.
import { EQ_LIMITS, FILTER_KINDS, hasGain, type EqBand } from "./eq";

const clamp = (x: number, low: number, high: number) => Math.min(high, Math.max(low, x));

// ----- Curve geometry -----

export const AXIS_LOW = 1000 * 2 ** (-17.5 / 3);
export const AXIS_HIGH = 1000 * 2 ** (13.5 / 3);
export const MARGIN = { left: 30, right: 12, top: 24, bottom: 22 } as const;
export const FREQ_GRID: { freq: number; label: string }[] = [
  [-17, "20"],
  [-13, "50"],
  [-10, "100"],
  [-7, "200"],
  [-3, "500"],
  [0, "1k"],
  [3, "2k"],
  [7, "5k"],
  [10, "10k"],
  [13, "20k"],
].map(([k, label]) => ({ freq: 1000 * 2 ** ((k as number) / 3), label: label as string }));
export const GAIN_GRID = [-12, -6, 0, 6, 12];
const GAIN_TOP = 15;
const DRAWN_LIMIT = 16;

export interface CurveGeometry {
  width: number;
  height: number;
  xOf(freq: number): number;
  yOf(db: number): number;
  freqAt(x: number): number;
  gainAt(y: number): number;
  inPlot(x: number, y: number): boolean;
}

/** The curve for a panel `available` px wide: at least 240 px; the height follows the layout. */
export function curveGeometry(available: number, wide: boolean): CurveGeometry {
  const width = Math.max(240, Math.floor(available) || 0);
  const height = wide ? clamp(0.45 * width, 260, 460) : clamp(0.42 * width, 200, 260);
  const plotWidth = width - MARGIN.left - MARGIN.right;
  const plotHeight = height - MARGIN.top - MARGIN.bottom;
  const span = Math.log(AXIS_HIGH) - Math.log(AXIS_LOW);
  return {
    width,
    height,
    xOf: (freq) => MARGIN.left + ((Math.log(freq) - Math.log(AXIS_LOW)) / span) * plotWidth,
    yOf: (db) => MARGIN.top + ((GAIN_TOP - clamp(db, -DRAWN_LIMIT, DRAWN_LIMIT)) / (2 * GAIN_TOP)) * plotHeight,
    freqAt: (x) => Math.exp(Math.log(AXIS_LOW) + ((x - MARGIN.left) / plotWidth) * span),
    gainAt: (y) => GAIN_TOP - ((y - MARGIN.top) / plotHeight) * 2 * GAIN_TOP,
    inPlot: (x, y) => x >= MARGIN.left && x <= width - MARGIN.right && y >= MARGIN.top && y <= height - MARGIN.bottom,
  };
}

// ----- Rounding of values set on the curve -----

export const roundFreq = (f: number) => (f < 100 ? Math.round(f * 10) / 10 : f < 1000 ? Math.round(f) : Math.round(f / 10) * 10);
export const roundGain = (g: number) => Math.round(g * 10) / 10;
export const roundQ = (q: number) => Math.round(q * 100) / 100;
export const clampQ = (q: number) => roundQ(clamp(q, EQ_LIMITS.q.min, EQ_LIMITS.q.max));

// ----- Band width -----

/** The bandwidth in octaves of a Q. */
export const bandwidthOf = (q: number) => (2 / Math.LN2) * Math.asinh(1 / (2 * q));
/** The Q of a bandwidth in octaves. */
export const qOfBandwidth = (octaves: number) => 1 / (2 * Math.sinh((Math.LN2 / 2) * octaves));

/**
 * The Q after dragging a width arrow `dx` px (rightward positive) from a press on a band of Q
 * `startQ`; the left arrow counts leftward movement as positive.
 */
export function arrowDragQ(startQ: number, dx: number, side: "left" | "right"): number {
  const moved = side === "left" ? -dx : dx;
  const octaves = Math.max(0.02, bandwidthOf(startQ) * 2 ** (moved / 60));
  return clampQ(qOfBandwidth(octaves));
}

/** The frequencies the band's span reaches, for the dotted lines while its width is dragged. */
export function bandSpan(band: EqBand): [number, number] {
  const half = 2 ** (bandwidthOf(band.q) / 2);
  return [band.freq / half, band.freq * half];
}

/** The Q after a wheel movement of `delta` over the curve. */
export const wheelQ = (q: number, delta: number) => clampQ(q * Math.exp(-0.002 * delta));

/**
 * What an arrow key does to a focused band point (Shift makes the step 4): Left/Right move the
 * frequency a 24th of an octave per step, Alt with them changes Q a 12th of an octave per step,
 * Up/Down change a gain kind's gain by 0.5 dB per step. Null for any other key.
 */
export function bandKeyChange(band: EqBand, key: string, shift: boolean, alt: boolean): Partial<EqBand> | null {
  const step = shift ? 4 : 1;
  const left = key === "ArrowLeft";
  if (left || key === "ArrowRight") {
    if (alt) return { q: clampQ(band.q * 2 ** ((left ? step : -step) / 12)) };
    return { freq: roundFreq(clamp(band.freq * 2 ** ((left ? -step : step) / 24), EQ_LIMITS.freq.min, 20000)) };
  }
  if ((key === "ArrowUp" || key === "ArrowDown") && hasGain(band.type)) {
    const gain = band.gain + (key === "ArrowUp" ? 0.5 : -0.5) * step;
    return { gain: roundGain(clamp(gain, EQ_LIMITS.gain.min, EQ_LIMITS.gain.max)) };
  }
  return null;
}

export const kindOf = (band: EqBand) => FILTER_KINDS.find((kind) => kind.type === band.type) ?? FILTER_KINDS[0];

const frequencyText = (freq: number) => (freq >= 1000 ? `${Number((freq / 1000).toFixed(2))} kHz` : `${Number(freq.toFixed(1))} Hz`);
export const signedDb = (db: number) => `${db > 0 ? "+" : db < 0 ? "−" : ""}${Math.abs(db).toFixed(1)} dB`;

/** The selected band's readout at the top right of the plot, its parts two blanks apart. */
export function bandReadout(band: EqBand, index: number): string {
  const parts = [String(index + 1), kindOf(band).code, frequencyText(band.freq)];
  if (hasGain(band.type)) parts.push(signedDb(band.gain));
  parts.push(`Q ${band.q.toFixed(2)}`);
  return parts.join("  ");
}

/** The spoken value of a band point. */
export function bandSpokenValue(band: EqBand): string {
  const parts = [frequencyText(band.freq)];
  if (hasGain(band.type)) parts.push(signedDb(band.gain));
  parts.push(`Q ${band.q.toFixed(2)}`);
  return parts.join(", ");
}

// ----- Number fields -----

export interface FieldRule {
  min: number;
  max: number;
  decimals: number;
  /** Added per step, or, with `factor`, multiplied per step. */
  step: number;
  factor?: boolean;
  /** The rounding of stepped values (the field's decimals unless given). */
  round?: (value: number) => number;
}

export const FIELD_RULES = {
  freq: { min: EQ_LIMITS.freq.min, max: EQ_LIMITS.freq.max, decimals: 1, step: 2 ** (1 / 24), factor: true, round: roundFreq },
  gain: { min: EQ_LIMITS.gain.min, max: EQ_LIMITS.gain.max, decimals: 1, step: 0.1 },
  q: { min: EQ_LIMITS.q.min, max: EQ_LIMITS.q.max, decimals: 2, step: 2 ** (1 / 20), factor: true },
  preamp: { min: EQ_LIMITS.preamp.min, max: EQ_LIMITS.preamp.max, decimals: 1, step: 0.1 },
} satisfies Record<string, FieldRule>;

const roundTo = (value: number, decimals: number) => Number(value.toFixed(decimals));

/** The field's text for a value: its decimals, trailing zeros dropped. */
export const fieldText = (value: number, rule: FieldRule) => String(roundTo(value, rule.decimals));

/** A typed value (a comma counts as the decimal mark) rounded to the field's decimals, or null when it isn't a number within the limits. */
export function parseFieldNumber(text: string, rule: FieldRule): number | null {
  const cleaned = text.trim().replace(",", ".").replace(/^−/, "-");
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(cleaned)) return null;
  const value = Number(cleaned);
  if (!Number.isFinite(value) || value < rule.min || value > rule.max) return null;
  return roundTo(value, rule.decimals);
}

/** The value `steps` steps (any real number: Shift gives ×10, Alt ×0.1) from `value`, clamped and rounded. */
export function stepField(value: number, steps: number, rule: FieldRule): number {
  const moved = rule.factor ? value * rule.step ** steps : value + rule.step * steps;
  const clamped = clamp(moved, rule.min, rule.max);
  return rule.round ? clamp(rule.round(clamped), rule.min, rule.max) : roundTo(clamped, rule.decimals);
}

/** The step multiplier of a key press or drag: ×10 with Shift, ×0.1 with Alt. */
export const stepScale = (shift: boolean, alt: boolean) => (shift ? 10 : alt ? 0.1 : 1);

export const DRAG_START_PX = 3;
export const PX_PER_STEP = 2;

// ----- Spectrum meter -----

export const METER_FLOOR = -72;
export const METER_RANGE = 60;
export const METER_SEGMENTS = 24;
const METER_FALL_DB_PER_S = 45;
const PEAK_HOLD_S = 0.35;
const PEAK_ACCELERATION = 120;
const MAX_FRAME_S = 0.1;
export const METER_FREQS = Array.from({ length: 31 }, (_, k) => 1000 * 2 ** ((k - 17) / 3));

/** Each column's level in dB: the power of the analyser's bins within a third of an octave around it. */
export function meterLevels(binsDb: ArrayLike<number>, sampleRate: number, fftSize: number): number[] {
  const width = sampleRate / fftSize;
  const count = binsDb.length;
  return METER_FREQS.map((f) => {
    const low = Math.min(count - 1, Math.max(1, Math.round((f * 2 ** (-1 / 6)) / width)));
    const high = Math.min(count, Math.max(low + 1, Math.round((f * 2 ** (1 / 6)) / width)));
    let power = 0;
    for (let bin = low; bin < high; bin++) power += 10 ** (binsDb[bin] / 10);
    return power > 0 && Number.isFinite(power) ? 10 * Math.log10(power) : METER_FLOOR;
  });
}

export interface MeterColumn {
  level: number;
  peak: number;
  hold: number;
  speed: number;
}

export const newMeter = (): MeterColumn[] =>
  METER_FREQS.map(() => ({ level: METER_FLOOR, peak: METER_FLOOR, hold: 0, speed: 0 }));

/** One frame of the meter: levels rise at once and fall 45 dB/s; peaks hold 350 ms, then fall faster and faster. */
export function stepMeter(columns: MeterColumn[], levels: number[], seconds: number): void {
  const dt = clamp(seconds, 0, MAX_FRAME_S);
  columns.forEach((column, i) => {
    const target = Math.max(METER_FLOOR, levels[i] ?? METER_FLOOR);
    column.level = target >= column.level ? target : Math.max(target, column.level - METER_FALL_DB_PER_S * dt);
    if (column.level >= column.peak) {
      column.peak = column.level;
      column.hold = PEAK_HOLD_S;
      column.speed = 0;
      return;
    }
    if (column.hold > 0) {
      column.hold -= dt;
      return;
    }
    column.speed += PEAK_ACCELERATION * dt;
    column.peak = Math.max(column.level, column.peak - column.speed * dt);
  });
}

/** How many of a column's segments are lit, and which segment shows the peak mark in red (or -1). */
export function meterSegments(column: MeterColumn): { lit: number; redPeak: number } {
  const size = METER_RANGE / METER_SEGMENTS;
  const lit = clamp(Math.floor((column.level - METER_FLOOR) / size), 0, METER_SEGMENTS);
  const peakSegment = clamp(Math.floor((column.peak - METER_FLOOR) / size), 0, METER_SEGMENTS - 1);
  return { lit, redPeak: peakSegment >= lit && column.peak > METER_FLOOR + 2.5 ? peakSegment : -1 };
}
