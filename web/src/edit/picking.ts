// The picking mode of the library lists: which albums or songs are ticked for a batch, at most 100,
// and the words of its bar. No React here; EditMany.tsx draws it.
import { countLabel } from "../services/format";

export const PICK_LIMIT = 100;

export interface Pickable {
  id: string;
  owner?: unknown;
  unavailable?: string | null;
}

/** Another household member's music and music that can't be reached can't be changed from here. */
export const canPick = (item: Pickable) => !item.owner && !item.unavailable;

/** Ticks or unticks one item; nothing is added beyond the limit. */
export function togglePick<T extends Pickable>(picked: ReadonlyMap<string, T>, item: T): Map<string, T> {
  const next = new Map(picked);
  if (next.has(item.id)) next.delete(item.id);
  else if (canPick(item) && next.size < PICK_LIMIT) next.set(item.id, item);
  return next;
}

/** The first 100 pickable items of the screen. */
export function pickAll<T extends Pickable>(items: readonly T[]): Map<string, T> {
  return new Map(items.filter(canPick).slice(0, PICK_LIMIT).map((item) => [item.id, item]));
}

/** Whether "Select all" has nothing left to add: the button then clears the picking. */
export function pickedAllPossible<T extends Pickable>(picked: ReadonlyMap<string, T>, items: readonly T[]): boolean {
  return picked.size > 0 && picked.size >= Math.min(PICK_LIMIT, items.filter(canPick).length);
}

export function pickingText(count: number, noun: "album" | "song"): string {
  if (count === 0) return `Pick the ${noun}s to edit`;
  return `${countLabel(count, noun)} picked`;
}

export function selectAllLabel(items: readonly Pickable[]): string {
  return items.filter(canPick).length > PICK_LIMIT ? "Select all (first 100)" : "Select all";
}
