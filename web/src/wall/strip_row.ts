// The arithmetic of the stage's artwork strip as a scrolling row (item 0 is the case, then the
// scanned pieces): which item stands nearest the row's centre after the user scrolls it, where the
// row must scroll to centre an item, which pieces fetch their full image, and whether a resize may
// re-centre the row or would snatch it from a user who is scrolling it.

/** Each piece is this many units tall and this many times its aspect ratio wide (a unit is the case's side / 138). */
export const PIECE_UNITS = 138;
/** A resize re-centres the row unless the user scrolled it within this many milliseconds. */
export const USER_SCROLL_QUIET_MS = 300;

export interface ItemSpan {
  left: number;
  width: number;
}

/**
 * The index of the item under `centre`, else the one whose edge is nearest it; between equals the
 * one whose middle is nearer, then the first. -1 for no items.
 */
export function nearestItem(items: readonly ItemSpan[], centre: number): number {
  let best = -1;
  let bestDistance = [Infinity, Infinity];
  items.forEach((item, index) => {
    const distance = [Math.max(item.left - centre, centre - (item.left + item.width), 0), Math.abs(item.left + item.width / 2 - centre)];
    if (distance[0] < bestDistance[0] || (distance[0] === bestDistance[0] && distance[1] < bestDistance[1])) {
      best = index;
      bestDistance = distance;
    }
  });
  return best;
}

/** The scroll position that puts the item's middle in the middle of a view `viewWidth` wide (never below 0). */
export function centredScroll(item: ItemSpan, viewWidth: number): number {
  return Math.max(0, Math.round(item.left + item.width / 2 - viewWidth / 2));
}

/** Only the current item and its two neighbours fetch full images; the rest show their small ones. */
export const loadsFullImage = (index: number, current: number) => Math.abs(index - current) <= 1;

/** A resize re-centres unless the user scrolled the row in the last 300 ms. */
export const mayRecentre = (now: number, userScrolledAt: number) => now - userScrolledAt >= USER_SCROLL_QUIET_MS;

/** A piece's width in units: 138 × its image's aspect ratio once known, square until then. */
export const pieceUnits = (aspect: number | null | undefined) => PIECE_UNITS * (aspect && Number.isFinite(aspect) && aspect > 0 ? aspect : 1);
