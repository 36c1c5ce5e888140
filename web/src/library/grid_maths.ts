// The arithmetic of the virtual album grid: columns and row height from the grid's width, its
// total height, and which rows to draw for where the grid stands in the window.

export const GRID_GAP = 20;
export const CARD_TEXT_HEIGHT = 94;
export const DEFAULT_CARD_WIDTH = 150;
/** Rows drawn beyond each edge of the window. */
export const OVERSCAN_ROWS = 3;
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

export const rowCount = (count: number, columns: number) => (count > 0 ? Math.ceil(count / columns) : 0);

/** rows × h − 20, or 0 without rows. */
export function gridHeight(count: number, { columns, rowHeight }: GridMetrics): number {
  const rows = rowCount(count, columns);
  return rows > 0 ? rows * rowHeight - GRID_GAP : 0;
}

/** The rows [first, last) to draw, with `top` the grid's top edge relative to the window. */
export function visibleRows(top: number, windowHeight: number, rowHeight: number, rows: number): { first: number; last: number } {
  if (rowHeight <= 0) return { first: 0, last: 0 };
  const first = Math.max(0, Math.floor(Math.max(0, -top) / rowHeight) - OVERSCAN_ROWS);
  const last = Math.min(rows, Math.ceil(Math.max(0, -top + windowHeight) / rowHeight) + OVERSCAN_ROWS);
  return { first, last: Math.max(first, last) };
}
