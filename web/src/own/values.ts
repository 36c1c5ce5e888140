// Readers for fields of an own server's answers, which may be missing or of another type: each
// gives a value of the expected kind, never throws.

export type Json = Record<string, unknown>;

/** An object; anything else counts as an empty one. */
export function obj(value: unknown): Json {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {};
}

/** A list of objects: a single object is a list of one, missing is empty, non-objects are dropped. */
export function list(value: unknown): Json[] {
  if (Array.isArray(value)) return value.filter((item) => typeof item === "object" && item !== null && !Array.isArray(item)) as Json[];
  if (typeof value === "object" && value !== null) return [value as Json];
  return [];
}

/** A text: numbers become text, anything else is empty. */
export function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

/** A number, or a non-blank text that parses; else null. */
export function num(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

/** A number above 0, else null. */
export function positive(value: unknown): number | null {
  const n = num(value);
  return n !== null && n > 0 ? n : null;
}

/** An ISO time with its fractional seconds cut to three digits; unparsable gives "". */
export function isoTime(value: unknown): string {
  const raw = text(value).trim();
  if (raw === "") return "";
  const cut = raw.replace(/(\.\d{3})\d+/, "$1");
  const time = Date.parse(cut);
  return Number.isNaN(time) ? "" : new Date(time).toISOString();
}
