// The equaliser's model and mathematics, shared by the store, the panel and the tests: bands and
// presets, biquad coefficients and responses, the preamps, and parametric-EQ text as other
// equaliser programs exchange it.

export type FilterKind = "peak" | "lowShelf" | "highShelf" | "lowPass" | "highPass";

export interface EqBand {
  type: FilterKind;
  freq: number;
  gain: number;
  q: number;
  on: boolean;
}

export interface EqProfile {
  id: string;
  name: string;
  preamp: number | null;
  bands: EqBand[];
}

export interface EqPreset extends EqProfile {
  group: "sound" | "genre";
  about: string;
  preamp: null;
}

export interface Coefficients {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

export const FILTER_KINDS: { type: FilterKind; label: string; code: string }[] = [
  { type: "peak", label: "Peak", code: "PK" },
  { type: "lowShelf", label: "Low shelf", code: "LS" },
  { type: "highShelf", label: "High shelf", code: "HS" },
  { type: "lowPass", label: "Low-pass", code: "LP" },
  { type: "highPass", label: "High-pass", code: "HP" },
];

export const EQ_LIMITS = {
  bands: 20,
  freq: { min: 10, max: 22000 },
  gain: { min: -20, max: 20 },
  q: { min: 0.1, max: 10 },
  preamp: { min: -30, max: 10 },
} as const;

const KIND_TYPES = new Set<string>(FILTER_KINDS.map((kind) => kind.type));
export const hasGain = (type: FilterKind) => type === "peak" || type === "lowShelf" || type === "highShelf";
export const isFilterKind = (value: unknown): value is FilterKind => typeof value === "string" && KIND_TYPES.has(value);

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function newBand(freq = 1000): EqBand {
  return { type: "peak", freq, gain: 0, q: 1, on: true };
}

/** A band within `EQ_LIMITS` (non-finite numbers take the new band's value); pass kinds keep gain 0. */
export function clampBand(band: EqBand): EqBand {
  const fallback = newBand();
  const number = (value: number, low: number, high: number, otherwise: number) =>
    Number.isFinite(value) ? clamp(value, low, high) : otherwise;
  const type = isFilterKind(band.type) ? band.type : "peak";
  return {
    type,
    freq: number(band.freq, EQ_LIMITS.freq.min, EQ_LIMITS.freq.max, fallback.freq),
    gain: hasGain(type) ? number(band.gain, EQ_LIMITS.gain.min, EQ_LIMITS.gain.max, 0) : 0,
    q: number(band.q, EQ_LIMITS.q.min, EQ_LIMITS.q.max, fallback.q),
    on: band.on !== false,
  };
}

/** A manual preamp within the limits; anything but a finite number is automatic (null). */
export function clampPreamp(preamp: unknown): number | null {
  return typeof preamp === "number" && Number.isFinite(preamp)
    ? clamp(preamp, EQ_LIMITS.preamp.min, EQ_LIMITS.preamp.max)
    : null;
}

const preset = (
  id: string,
  group: "sound" | "genre",
  name: string,
  about: string,
  bands: [string, number, number?, number?][],
): EqPreset => ({
  id: `preset:${id}`,
  group,
  name,
  about,
  preamp: null,
  bands: bands.map(([code, freq, gain = 0, q]) => {
    const codes: Record<string, FilterKind> = { LS: "lowShelf", HS: "highShelf", PK: "peak", HP: "highPass", LP: "lowPass" };
    const type = codes[code];
    return { type, freq, gain: hasGain(type) ? gain : 0, q: q ?? (type === "peak" ? 1 : 0.7), on: true };
  }),
});

export const EQ_PRESETS: EqPreset[] = [
  preset("flat", "sound", "Flat", "No change. The music as it was mixed.", []),
  preset("bass-boost", "sound", "Bass boost", "More low end: kick drums, bass lines.", [["LS", 105, 6]]),
  preset("bass-cut", "sound", "Less bass", "Less low end, for boomy headphones or rooms.", [["LS", 105, -6]]),
  preset("treble-boost", "sound", "Treble boost", "More sparkle and detail: cymbals, strings, air.", [["HS", 5000, 5]]),
  preset("treble-cut", "sound", "Less treble", "Softer highs, for bright or harsh recordings.", [["HS", 5000, -5]]),
  preset("vocals", "sound", "Vocals", "Voices forward: less low end, more presence.", [
    ["LS", 150, -2],
    ["PK", 1800, 3, 0.9],
    ["PK", 4000, 2, 1.2],
  ]),
  preset("loudness", "sound", "Loudness", "More bass and treble, for listening quietly.", [
    ["LS", 80, 6],
    ["HS", 10000, 4],
  ]),
  preset("spoken", "sound", "Spoken word", "Clearer speech for audiobooks and talks.", [
    ["HP", 80, 0, 0.7],
    ["LS", 200, -3],
    ["PK", 3000, 3],
  ]),
  preset("acoustic", "genre", "Acoustic", "Warm body and clear strings.", [
    ["PK", 120, 2, 0.8],
    ["PK", 2500, 2],
    ["HS", 10000, 1.5],
  ]),
  preset("classical", "genre", "Classical", "A little more depth and air, mids left alone.", [
    ["LS", 100, 2],
    ["HS", 8000, 3],
  ]),
  preset("electronic", "genre", "Electronic", "Deep sub bass and crisp highs.", [
    ["LS", 70, 5],
    ["PK", 400, -2],
    ["HS", 9000, 3],
  ]),
  preset("hip-hop", "genre", "Hip hop", "Heavy low end, clear vocals.", [
    ["LS", 70, 6],
    ["PK", 300, -1.5],
    ["PK", 3000, 1.5],
    ["HS", 10000, 2],
  ]),
  preset("jazz", "genre", "Jazz", "Warm and smooth, with soft cymbals.", [
    ["PK", 150, 2, 0.9],
    ["PK", 3000, -1],
    ["HS", 8000, 2],
  ]),
  preset("pop", "genre", "Pop", "Vocals and punch up front.", [
    ["LS", 100, 1.5],
    ["PK", 800, 1.5, 0.8],
    ["PK", 2500, 2.5],
    ["HS", 10000, -1],
  ]),
  preset("rock", "genre", "Rock", "Punchy drums and bite in the guitars.", [
    ["LS", 90, 4],
    ["PK", 500, -2],
    ["PK", 3000, 2],
    ["HS", 8000, 3],
  ]),
];

export const IDENTITY: Coefficients = Object.freeze({ b0: 1, b1: 0, b2: 0, a1: 0, a2: 0 });

export const isIdentity = (c: Coefficients) => c.b0 === 1 && c.b1 === 0 && c.b2 === 0 && c.a1 === 0 && c.a2 === 0;

/** RBJ cookbook biquad, divided by a0; the identity for a band that does nothing or cannot be computed. */
export function biquadCoefficients(band: EqBand, rate: number): Coefficients {
  const { type, freq, gain, q } = band;
  if (!band.on || !(freq > 0) || !(freq < rate / 2)) return IDENTITY;
  if (!Number.isFinite(freq) || !Number.isFinite(q) || !(q > 0) || !Number.isFinite(rate)) return IDENTITY;
  if (hasGain(type) && (gain === 0 || !Number.isFinite(gain))) return IDENTITY;
  const A = Math.pow(10, gain / 40);
  const w0 = (2 * Math.PI * freq) / rate;
  const cos = Math.cos(w0);
  const alpha = Math.sin(w0) / (2 * q);
  const sqrtA2alpha = 2 * Math.sqrt(A) * alpha;
  let b0: number, b1: number, b2: number, a0: number, a1: number, a2: number;
  switch (type) {
    case "peak":
      b0 = 1 + alpha * A;
      b1 = -2 * cos;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * cos;
      a2 = 1 - alpha / A;
      break;
    case "lowShelf":
      b0 = A * (A + 1 - (A - 1) * cos + sqrtA2alpha);
      b1 = 2 * A * (A - 1 - (A + 1) * cos);
      b2 = A * (A + 1 - (A - 1) * cos - sqrtA2alpha);
      a0 = A + 1 + (A - 1) * cos + sqrtA2alpha;
      a1 = -2 * (A - 1 + (A + 1) * cos);
      a2 = A + 1 + (A - 1) * cos - sqrtA2alpha;
      break;
    case "highShelf":
      b0 = A * (A + 1 + (A - 1) * cos + sqrtA2alpha);
      b1 = -2 * A * (A - 1 + (A + 1) * cos);
      b2 = A * (A + 1 + (A - 1) * cos - sqrtA2alpha);
      a0 = A + 1 - (A - 1) * cos + sqrtA2alpha;
      a1 = 2 * (A - 1 - (A + 1) * cos);
      a2 = A + 1 - (A - 1) * cos - sqrtA2alpha;
      break;
    case "lowPass":
      b0 = (1 - cos) / 2;
      b1 = 1 - cos;
      b2 = (1 - cos) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cos;
      a2 = 1 - alpha;
      break;
    case "highPass":
      b0 = (1 + cos) / 2;
      b1 = -(1 + cos);
      b2 = (1 + cos) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cos;
      a2 = 1 - alpha;
      break;
    default:
      return IDENTITY;
  }
  const result = { b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: a1 / a0, a2: a2 / a0 };
  // One NaN in a chain would silence every band after it, so a band that can't be computed does nothing.
  return Object.values(result).every(Number.isFinite) ? result : IDENTITY;
}

export function bandResponse(c: Coefficients, frequency: number, rate: number): number {
  const w = (2 * Math.PI * frequency) / rate;
  const cos1 = Math.cos(w);
  const cos2 = Math.cos(2 * w);
  const sin1 = Math.sin(w);
  const sin2 = Math.sin(2 * w);
  const numerator = (c.b0 + c.b1 * cos1 + c.b2 * cos2) ** 2 + (c.b1 * sin1 + c.b2 * sin2) ** 2;
  const denominator = (1 + c.a1 * cos1 + c.a2 * cos2) ** 2 + (c.a1 * sin1 + c.a2 * sin2) ** 2;
  return 10 * Math.log10(numerator / denominator);
}

export function curveResponse(bands: EqBand[], frequencies: number[], rate: number): number[] {
  const active = bands.map((band) => biquadCoefficients(band, rate)).filter((c) => !isIdentity(c));
  return frequencies.map((f) => {
    if (f >= rate / 2) return NaN;
    let sum = 0;
    for (const c of active) sum += bandResponse(c, f, rate);
    return sum;
  });
}

export function logFrequencies(n: number, low = 20, high = 20000): number[] {
  if (n <= 1) return [low];
  const a = Math.log10(low);
  const b = Math.log10(high);
  return Array.from({ length: n }, (_, i) => 10 ** (a + ((b - a) * i) / (n - 1)));
}

const PEAK_FREQUENCIES = logFrequencies(2000, 10, 22000);
const AUTO_FREQUENCIES = logFrequencies(400, 20, 20000);
const K_WEIGHTS = (() => {
  const shelf = biquadCoefficients({ type: "highShelf", freq: 1681.97, gain: 4, q: 0.7072, on: true }, 48000);
  const pass = biquadCoefficients({ type: "highPass", freq: 38.13, gain: 0, q: 0.5003, on: true }, 48000);
  return AUTO_FREQUENCIES.map((f) => 10 ** ((bandResponse(shelf, f, 48000) + bandResponse(pass, f, 48000)) / 10));
})();

/** Minus the curve's largest boost, rounded up to 0.1 dB. */
export function peakPreamp(bands: EqBand[]): number {
  let m = 0;
  for (const r of curveResponse(bands, PEAK_FREQUENCIES, 48000)) if (Number.isFinite(r) && r > m) m = r;
  return m <= 0.005 ? 0 : -Math.ceil(10 * m) / 10;
}

/** Minus the K-weighted loudness change of the curve, to 0.1 dB. */
export function autoPreamp(bands: EqBand[]): number {
  const response = curveResponse(bands, AUTO_FREQUENCIES, 48000);
  let weighted = 0;
  let total = 0;
  response.forEach((r, i) => {
    weighted += K_WEIGHTS[i] * 10 ** (r / 10);
    total += K_WEIGHTS[i];
  });
  const change = 10 * Math.log10(weighted / total);
  return change <= 0.05 ? 0 : -Math.round(10 * change) / 10;
}

export function effectivePreamp(bands: EqBand[], state: { preamp: number | null; bypass: boolean }): number {
  if (state.preamp !== null) return state.preamp;
  return state.bypass ? 0 : autoPreamp(bands);
}

// ---- Parametric-EQ text ----

const NUMBER = "([-+]?\\d+(?:[.,]\\d+)?|[-+]?[.,]\\d+)";
const readNumber = (text: string) => Number(text.replace(",", "."));

const PREAMP_LINE = /^preamp\s*:\s*(\S+)\s*db\s*$/i;
const FILTER_LINE = /^filter\s*\d*\s*:\s*(on|off)\s+([a-z]+)\b\s*(.*)$/i;
const CODES: Record<string, FilterKind> = {
  PK: "peak",
  PEQ: "peak",
  MODAL: "peak",
  LS: "lowShelf",
  LSC: "lowShelf",
  HS: "highShelf",
  HSC: "highShelf",
  LP: "lowPass",
  LPQ: "lowPass",
  HP: "highPass",
  HPQ: "highPass",
};

function field(rest: string, pattern: string): number | null {
  const match = new RegExp(pattern.replace("N", NUMBER), "i").exec(rest);
  if (!match) return null;
  const value = readNumber(match[1]);
  return Number.isFinite(value) ? value : null;
}

function parseFilter(line: string): EqBand | null {
  const match = FILTER_LINE.exec(line);
  if (!match) return null;
  const type = CODES[match[2].toUpperCase()];
  const rest = match[3];
  if (!type) return null;
  if (/^[-+]?\d+(?:[.,]\d+)?\s*db/i.test(rest)) return null; // a shelf given by its slope
  const freq = field(rest, "\\bfc\\s*N\\s*hz");
  if (freq === null || freq < EQ_LIMITS.freq.min || freq > EQ_LIMITS.freq.max) return null;
  let gain = field(rest, "\\bgain\\s*N\\s*db");
  if (hasGain(type)) {
    if (gain === null || gain < EQ_LIMITS.gain.min || gain > EQ_LIMITS.gain.max) return null;
  } else gain = 0;
  let q = field(rest, "\\bq\\s*N");
  if (q === null) {
    const bandwidth = field(rest, "\\bbw\\s*oct\\s*N");
    if (bandwidth !== null && bandwidth > 0) q = Math.sqrt(2 ** bandwidth) / (2 ** bandwidth - 1);
    else if (type !== "peak") q = Math.SQRT1_2;
    else return null;
  }
  if (!(q >= EQ_LIMITS.q.min && q <= EQ_LIMITS.q.max)) return null;
  return { type, freq, gain: gain ?? 0, q, on: match[1].toLowerCase() === "on" };
}

export function parseEqText(text: string): { bands: EqBand[]; preamp: number | null; skipped: string[] } {
  const bands: EqBand[] = [];
  const skipped: string[] = [];
  let preamp: number | null = null;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const pre = PREAMP_LINE.exec(line);
    if (pre) {
      const value = /^[-+]?(\d+(?:[.,]\d+)?|[.,]\d+)$/.test(pre[1]) ? readNumber(pre[1]) : NaN;
      if (Number.isFinite(value)) preamp = (preamp ?? 0) + value;
      else skipped.push(line);
      continue;
    }
    const band = parseFilter(line);
    if (band && bands.length < EQ_LIMITS.bands) bands.push(band);
    else skipped.push(line);
  }
  return { bands, preamp, skipped };
}

const TEXT_CODES: Record<FilterKind, string> = {
  peak: "PK",
  lowShelf: "LSC",
  highShelf: "HSC",
  lowPass: "LPQ",
  highPass: "HPQ",
};
const trimZeros = (text: string) => (text.includes(".") ? text.replace(/\.?0+$/, "") : text);

export function formatEqText(profile: { preamp: number | null; bands: EqBand[] }): string {
  const preamp = profile.preamp ?? peakPreamp(profile.bands);
  const lines = [`Preamp: ${preamp.toFixed(1)} dB`];
  profile.bands.forEach((band, i) => {
    const freq = trimZeros(band.freq < 100 ? band.freq.toFixed(1) : band.freq.toFixed(0));
    const gain = hasGain(band.type) ? ` Gain ${band.gain.toFixed(1)} dB` : "";
    lines.push(
      `Filter ${i + 1}: ${band.on ? "ON" : "OFF"} ${TEXT_CODES[band.type]} Fc ${freq} Hz${gain} Q ${band.q.toFixed(2)}`,
    );
  });
  return lines.join("\n") + "\n";
}

/**
 * Stored profiles as far as they can be trusted: a text id and name, a list of bands of a known type
 * with finite numbers and a boolean `on` (the first 20), every number clamped to the limits.
 */
export function readProfiles(value: unknown): EqProfile[] {
  if (!Array.isArray(value)) return [];
  const profiles: EqProfile[] = [];
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const { id, name, bands, preamp } = entry as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string" || !Array.isArray(bands)) continue;
    const kept = bands
      .filter(
        (band): band is EqBand =>
          typeof band === "object" &&
          band !== null &&
          isFilterKind(band.type) &&
          [band.freq, band.gain, band.q].every((n) => typeof n === "number" && Number.isFinite(n)) &&
          typeof band.on === "boolean",
      )
      .slice(0, EQ_LIMITS.bands)
      .map(clampBand);
    if (name === "My EQ" && kept.length === 0) continue;
    profiles.push({ id, name, preamp: clampPreamp(preamp), bands: kept });
  }
  return profiles;
}
