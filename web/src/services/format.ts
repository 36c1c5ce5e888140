// Display helpers shared by every screen: durations, sizes, counts, dates, name lists and the
// "how many albums fit" estimate. Texts are US English.

const wholeNumber = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

/** Whole seconds as "m:ss", or "h:mm:ss" from one hour; anything not finite counts as 0. */
export function formatClock(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const rest = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${rest}` : `${minutes}:${rest}`;
}

/** "30 sec", "2 min", "1 hr", "1 hr 30 min". */
export function formatDuration(seconds: number): string {
  const value = Number.isFinite(seconds) ? seconds : 0;
  if (value > 0 && value < 60) return `${Math.round(value)} sec`;
  const minutes = Math.round(value / 60);
  if (minutes < 60) return `${Math.max(0, minutes)} min`;
  const hours = Math.floor(minutes / 60);
  const left = minutes % 60;
  return left === 0 ? `${hours} hr` : `${hours} hr ${left} min`;
}

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

/** Bytes in binary steps: "1.5 KB", "1 MB", "150 KB"; zero, negative or not finite is "0 B". */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit === 0 || value >= 100 ? String(Math.round(value)) : value.toFixed(1).replace(/\.0$/, "");
  return `${text} ${SIZE_UNITS[unit]}`;
}

/** "1 album", "1,024 albums". */
export function countLabel(n: number, noun: string, plural = `${noun}s`): string {
  return `${wholeNumber.format(n)} ${n === 1 ? noun : plural}`;
}

/** The share of part in whole, kept between 0 and 1; a whole of 0 is full once anything is in it. */
export function share(part: number, whole: number): number {
  if (!(whole > 0)) return part > 0 ? 1 : 0;
  return Math.min(1, Math.max(0, part / whole));
}

/** True for a badge like "24/96" (more than 16 bits or above 48 kHz) on a file that keeps every sample. */
export function isHighResolution(badge: string | null | undefined, keepsEverySample: boolean): boolean {
  if (!keepsEverySample || !badge) return false;
  const match = /(\d+)\/(\d+(?:\.\d+)?)/.exec(badge);
  if (!match) return false;
  return Number(match[1]) > 16 || Number(match[2]) > 48;
}

function validDate(value: Date | string | number): Date | null {
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "Mar 5, 2024, 3:07 PM"; an invalid date gives "". */
export function formatDateTime(value: Date | string | number): string {
  const date = validDate(value);
  if (!date) return "";
  return date.toLocaleString("en-US", {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
    hour12: true,
  });
}

/** "Mar 5, 2024"; an invalid date gives "". */
export function formatDate(value: Date | string | number): string {
  const date = validDate(value);
  return date ? date.toLocaleDateString("en-US", { year: "numeric", month: "short", day: "numeric" }) : "";
}

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAY_MS = 86_400_000;

/** A YYYY-MM-DD day named from today's: "Today", "Yesterday", a weekday, or "Mar 5" (", 2023" for another year). */
export function dayLabel(day: string, today: string): string {
  const date = new Date(`${day}T00:00:00Z`);
  const now = new Date(`${today}T00:00:00Z`);
  if (Number.isNaN(date.getTime()) || Number.isNaN(now.getTime())) return "";
  const back = Math.round((now.getTime() - date.getTime()) / DAY_MS);
  if (back === 0) return "Today";
  if (back === 1) return "Yesterday";
  if (back >= 2 && back <= 6) return WEEKDAYS[date.getUTCDay()];
  const label = `${MONTHS[date.getUTCMonth()]} ${date.getUTCDate()}`;
  return date.getUTCFullYear() !== now.getUTCFullYear() || back < 0 ? `${label}, ${date.getUTCFullYear()}` : label;
}

/** "3:07 PM"; an invalid time gives "". */
export function clockTime(value: Date | string | number): string {
  const date = validDate(value);
  if (!date) return "";
  const hours = date.getHours();
  const hour = hours % 12 === 0 ? 12 : hours % 12;
  return `${hour}:${String(date.getMinutes()).padStart(2, "0")} ${hours < 12 ? "AM" : "PM"}`;
}

/** The browser's time-zone name, "UTC" when unknown. */
export function timeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** Today as YYYY-MM-DD in local time. */
export function localDate(now = new Date()): string {
  const month = String(now.getMonth() + 1).padStart(2, "0");
  const day = String(now.getDate()).padStart(2, "0");
  return `${now.getFullYear()}-${month}-${day}`;
}

/** Songs grouped by disc number (absent counts as 1), keeping their order inside a disc, discs ascending. */
export function discGroups<T extends { discNo?: number | null }>(songs: readonly T[]): { disc: number; songs: T[] }[] {
  const groups = new Map<number, T[]>();
  for (const song of songs) {
    const disc = song.discNo ?? 1;
    let group = groups.get(disc);
    if (!group) groups.set(disc, (group = []));
    group.push(song);
  }
  return [...groups.entries()].sort((a, b) => a[0] - b[0]).map(([disc, list]) => ({ disc, songs: list }));
}

/** "", "A", "A and B", "A, B and C". */
export function joinNames(names: string[]): string {
  if (names.length === 0) return "";
  if (names.length === 1) return names[0];
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

function plainText(text: string): string {
  return text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();
}

/** True when every word of the text occurs in one of the fields, ignoring case and accents. */
export function matchWords(text: string, fields: (string | null | undefined)[]): boolean {
  const words = plainText(text).split(/\s+/).filter(Boolean);
  const haystacks = fields.map((field) => plainText(field ?? ""));
  return words.every((word) => haystacks.some((field) => field.includes(word)));
}

/** The three "what fits" formats and the size of one album in each, in gigabytes. */
export const whatFitsFormats = [
  { id: "cd", label: "CD-quality FLAC", detail: "16-bit, 44.1 kHz", album: "~300 MB", gigabytes: 0.3 },
  { id: "hiRes", label: "Hi-res FLAC", detail: "24-bit, 96 kHz", album: "~1 GB", gigabytes: 1 },
  { id: "mp3", label: "MP3", detail: "320 kbps", album: "~110 MB", gigabytes: 0.11 },
] as const;

export type AlbumEstimate = Record<(typeof whatFitsFormats)[number]["id"], number>;

function roundedDown(count: number): number {
  const step = count < 10 ? 1 : count < 100 ? 10 : count < 1000 ? 50 : count < 10000 ? 500 : 1000;
  return Math.floor(count / step) * step;
}

/** About how many albums of each format fit in the given free bytes. */
export function albumEstimate(bytes: number): AlbumEstimate {
  const gigabytes = Math.max(0, Number.isFinite(bytes) ? bytes : 0) / 1024 ** 3;
  const estimate = {} as AlbumEstimate;
  for (const format of whatFitsFormats) estimate[format.id] = roundedDown(gigabytes / format.gigabytes);
  return estimate;
}
