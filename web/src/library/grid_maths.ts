// The arithmetic of the virtual album grid: columns and row height from the grid's width, its
// total height; which rows to draw for where it stands in the window is the shared windowing's.
import { rowCount } from "../ui/rows_in_view";

export { OVERSCAN_ROWS, rowCount, visibleRows } from "../ui/rows_in_view";

export const GRID_GAP = 20;
export const CARD_TEXT_HEIGHT = 94;
export const DEFAULT_CARD_WIDTH = 150;
/** Rows assumed until the grid was first measured. */
export const FIRST_ROWS = { first: 0, last: 9 };

export interface GridMetrics {
  columns: number;
  rowHeight: number;
}

/** n = max(2, floor((w + 20)/(c + 20))); h = (w − 20·(n − 1))/n + 94 + 20. */
export function gridMetrics(width: number, cardWidth = DEFAULT_CARD_WIDTH): GridMetrics {
  const card = cardWidth > 0 ? cardWidth : DEFAULT_CARD_WIDTH;
  const columns = Math.max(2, Math.floor((width + GRID_GAP) / (card + GRID_GAP)));
  const rowHeight = (width - GRID_GAP * (columns - 1)) / columns + CARD_TEXT_HEIGHT + GRID_GAP;
  return { columns, rowHeight };
}


/** rows × h − 20, or 0 without rows. */
export function gridHeight(count: number, { columns, rowHeight }: GridMetrics): number {
  const rows = rowCount(count, columns);
  return rows > 0 ? rows * rowHeight - GRID_GAP : 0;
}
