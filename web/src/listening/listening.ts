// What the listening page computes from the service's figures: the period and its storage, the
// time readouts, the dial's wheel steps, the range line, the "all time" fallback to the last
// months, the clock's peak hour and the "last played" words. Pure, apart from the period storage.
import { storage } from "../services/storage";

export type Period = "week" | "month" | "year" | "all";

export const PERIODS: { value: Period; label: string; name: string; angle: number }[] = [
  { value: "week", label: "WK", name: "This week", angle: -60 },
  { value: "month", label: "MO", name: "Last 30 days", angle: -20 },
  { value: "year", label: "YR", name: "Last 12 months", angle: 20 },
  { value: "all", label: "ALL", name: "All time", angle: 60 },
];

export const PERIOD_KEY = "sonvella.homePeriod";

/** The stored period, "month" for anything that is not one of the four. */
export function readPeriod(stored: string | null = storage.get(PERIOD_KEY)): Period {
  return PERIODS.some((p) => p.value === stored) ? (stored as Period) : "month";
}

export function storePeriod(period: Period): void {
  storage.set(PERIOD_KEY, period);
}

export const periodName = (period: Period) => PERIODS.find((p) => p.value === period)!.name;

const grouped = new Intl.NumberFormat("en-US");

/** "45S", "2M", "45H 05M", "1,250H"; "--" when unknown. */
export function listenedText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "--";
  if (seconds < 30) return `${Math.round(seconds)}S`;
  if (seconds < 3600) return `${Math.round(seconds / 60)}M`;
  const hours = Math.floor(seconds / 3600);
  if (hours >= 100) return `${grouped.format(hours)}H`;
  const minutes = Math.floor((seconds % 3600) / 60);
  return `${hours}H ${String(minutes).padStart(2, "0")}M`;
}

export const countText = (n: number | null | undefined) =>
  n === null || n === undefined || !Number.isFinite(n) ? "--" : grouped.format(n);

/**
 * The dial's wheel: deltas add up (line deltas × 16) until they reach 40, and a step happens at
 * most once every 140 ms. Answers the step (+1, -1 or 0) for one wheel event.
 */
export function createWheel(now: () => number = () => performance.now()) {
  let sum = 0;
  let lastStep = -Infinity;
  return (deltaX: number, deltaY: number, lineMode: boolean): number => {
    const raw = wheelDelta(deltaX, deltaY);
    sum += lineMode ? raw * 16 : raw;
    if (Math.abs(sum) < 40) return 0;
    const at = now();
    if (at - lastStep < 140) {
      // A notch that comes too soon is spent, so a fast spin steps once.
      sum = 0;
      return 0;
    }
    const step = sum > 0 ? 1 : -1;
    sum = 0;
    lastStep = at;
    return step;
  };
}

/** The wheel's turn: its vertical delta, or its horizontal one when that is larger. */
const wheelDelta = (deltaX: number, deltaY: number) => (Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY);

/**
 * Whether the dial keeps a wheel event from the page: it does while the turn can move it, so the
 * page doesn't scroll under a turning dial, and leaves it to the page past either end.
 */
export function dialTakesWheel(period: Period, deltaX: number, deltaY: number): boolean {
  const raw = wheelDelta(deltaX, deltaY);
  return raw !== 0 && stepPeriod(period, raw > 0 ? 1 : -1) !== period;
}

/** The period one step away, held at the ends. */
export function stepPeriod(period: Period, step: number): Period {
  const index = PERIODS.findIndex((p) => p.value === period);
  return PERIODS[Math.max(0, Math.min(PERIODS.length - 1, index + step))].value;
}

/** The next period after a click on the knob's cap or Enter, wrapping after the last. */
export function nextPeriod(period: Period): Period {
  const index = PERIODS.findIndex((p) => p.value === period);
  return PERIODS[(index + 1) % PERIODS.length].value;
}

/** The period whose angle is nearest to a pointer angle in degrees (0 straight up, clockwise). */
export function nearestPeriod(angle: number): Period {
  let best = PERIODS[0];
  for (const p of PERIODS) if (Math.abs(p.angle - angle) < Math.abs(best.angle - angle)) best = p;
  return best.value;
}

export interface Bucket {
  start: string;
  seconds: number;
  plays: number;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function bucketLabel(start: string, unit: "year" | "month" | "day"): string {
  const [year, month, day] = start.split("-").map(Number);
  if (unit === "year") return String(year);
  if (unit === "month") return `${MONTHS[month - 1]} '${String(year).slice(-2)}`;
  return `${MONTHS[month - 1]} ${day}`;
}

/** "2019–2026", "Jan '26–Dec '26", "Mar 1–Mar 7"; one date when both ends are equal. */
export function rangeText(buckets: Bucket[], unit: "year" | "month" | "day"): string {
  if (buckets.length === 0) return "";
  const first = bucketLabel(buckets[0].start, unit);
  const last = bucketLabel(buckets[buckets.length - 1].start, unit);
  return first === last ? first : `${first}–${last}`;
}

/**
 * "All time" with fewer than two buckets shows the year's buckets instead: from the first with
 * plays, but at least the last six. The range starts at the first bucket with plays.
 */
export function shortHistory(yearBuckets: Bucket[]): { shown: Bucket[]; range: Bucket[] } {
  const firstPlayed = yearBuckets.findIndex((b) => b.plays > 0 || b.seconds > 0);
  const from = firstPlayed < 0 ? yearBuckets.length : firstPlayed;
  const shown = yearBuckets.slice(Math.min(from, Math.max(0, yearBuckets.length - 6)));
  return { shown, range: yearBuckets.slice(from) };
}

/** One column per decade from the first to the last the answer names; a decade it skips is empty. */
export function eraColumns(decades: readonly { decade: number; seconds: number }[]): { decade: number; seconds: number }[] {
  const known = decades.filter((d) => Number.isFinite(d.decade));
  if (known.length === 0) return [];
  const seconds = new Map(known.map((d) => [d.decade, d.seconds]));
  const first = Math.min(...seconds.keys());
  const last = Math.max(...seconds.keys());
  const columns = [];
  for (let decade = first; decade <= last; decade += 10) columns.push({ decade, seconds: seconds.get(decade) ?? 0 });
  return columns;
}

/** The hour with the most seconds, and its note. */
export function peakHour(hours: number[]): { hour: number; label: string; note: string } {
  let hour = 0;
  hours.forEach((value, index) => {
    if (value > hours[hour]) hour = index;
  });
  const label = `${hour % 12 === 0 ? 12 : hour % 12}${hour < 12 ? "AM" : "PM"}`;
  const note =
    hour >= 21 || hour < 3 ? "Night owl" : hour < 9 ? "Early riser" : hour < 12 ? "Morning" : hour < 17 ? "Afternoon" : "Evening";
  return { hour, label, note };
}

/** "TODAY", "3D AGO" (below 14 days), "5W AGO", by calendar days. */
export function lastPlayedText(lastPlayed: string | null | undefined, today: Date = new Date()): string {
  if (!lastPlayed) return "--";
  const played = new Date(lastPlayed);
  if (Number.isNaN(played.getTime())) return "--";
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
  const days = Math.max(0, Math.round(day(today) - day(played)));
  if (days === 0) return "TODAY";
  if (days < 14) return `${days}D AGO`;
  return `${Math.floor(days / 7)}W AGO`;
}

/** Whole percents of the three formats' total. */
export function formatShares(formats: { hires?: number; cd?: number; lossy?: number } | undefined) {
  const hires = formats?.hires ?? 0;
  const cd = formats?.cd ?? 0;
  const lossy = formats?.lossy ?? 0;
  const total = hires + cd + lossy;
  const pct = (v: number) => (total > 0 ? Math.round((v / total) * 100) : 0);
  return { hires: pct(hires), cd: pct(cd), lossy: pct(lossy), total };
}
