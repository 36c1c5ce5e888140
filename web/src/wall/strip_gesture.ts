// How a drag or a sideways wheel moves the stage's artwork strip (item 0 is the case, then the
// scanned pieces): a drag counts from 6 pixels on; a closed case opens by a drag of 40 pixels to
// the left or by 24 pixels of sideways wheel in steps at most 200 ms apart; an open strip moves one
// item on per drag of 40 pixels, and per 40 pixels of wheel.
export const DRAG_FROM_PX = 6;
export const STEP_PX = 40;
export const WHEEL_OPEN_PX = 24;
export const WHEEL_GAP_MS = 200;

export interface StripPlace {
  open: boolean;
  current: number;
}

/** Where a drag that moved `dx` pixels sideways (negative: to the left) leaves the strip; `dragged` when it was one. */
export function afterDrag(place: StripPlace, dx: number, last: number): StripPlace & { dragged: boolean } {
  if (Math.abs(dx) < DRAG_FROM_PX) return { ...place, dragged: false };
  if (!place.open) return { open: dx <= -STEP_PX, current: place.current, dragged: true };
  if (dx <= -STEP_PX) return { open: true, current: Math.min(last, place.current + 1), dragged: true };
  if (dx >= STEP_PX) return { open: true, current: Math.max(0, place.current - 1), dragged: true };
  return { ...place, dragged: true };
}

export interface WheelRun {
  sum: number;
  at: number;
}

/** A wheel step: null when it is not sideways (the page keeps it); else the run so far and the strip's new place. */
export function afterWheel(place: StripPlace, run: WheelRun, dx: number, dy: number, now: number, last: number): { run: WheelRun; place: StripPlace } | null {
  if (Math.abs(dx) <= Math.abs(dy)) return null;
  const sum = (now - run.at <= WHEEL_GAP_MS ? run.sum : 0) + dx;
  if (!place.open) {
    if (Math.abs(sum) >= WHEEL_OPEN_PX) return { run: { sum: 0, at: now }, place: { open: true, current: place.current } };
    return { run: { sum, at: now }, place };
  }
  if (sum >= STEP_PX) return { run: { sum: 0, at: now }, place: { open: true, current: Math.min(last, place.current + 1) } };
  if (sum <= -STEP_PX) return { run: { sum: 0, at: now }, place: { open: true, current: Math.max(0, place.current - 1) } };
  return { run: { sum, at: now }, place };
}
