// The album wall's arithmetic: cells, the repeating tile of albums, the still shelf for few albums,
// which cells a view shows, zooming at a point, and the colour of a case without a cover.

export const CELL_WIDTH = 182;
export const CELL_HEIGHT = 164;
export const CASE_INSET = 13;
export const ZOOM_MIN = 0.4;
export const ZOOM_MAX = 2;
/** Room kept on the right for the stage's panel on wide windows. */
export const PANEL_WIDTH = 380;

export interface Tile {
  cols: number;
  rows: number;
  /** Album index shown in each slot, slot = row * cols + col. */
  slots: number[];
}

/** Albums spread outward from the tile's centre and repeat where the tile has more slots than albums. */
export function tileLayout(n: number): Tile {
  const cols = Math.max(4, Math.ceil(Math.sqrt(n * 1.6)));
  const rows = Math.max(3, Math.ceil(n / cols));
  const centreX = (cols - 1) / 2;
  const centreY = (rows - 1) / 2;
  const order = Array.from({ length: cols * rows }, (_, slot) => slot).sort((a, b) => {
    const da = ((a % cols) - centreX) ** 2 + (Math.floor(a / cols) - centreY) ** 2;
    const db = ((b % cols) - centreX) ** 2 + (Math.floor(b / cols) - centreY) ** 2;
    return da - db || a - b;
  });
  const slots = new Array<number>(cols * rows);
  order.forEach((slot, k) => (slots[slot] = n > 0 ? k % n : -1));
  return { cols, rows, slots };
}

/** The album index at a world cell, the tile repeating without end in both directions. */
export function albumAt(tile: Tile, col: number, row: number): number {
  const c = ((col % tile.cols) + tile.cols) % tile.cols;
  const r = ((row % tile.rows) + tile.rows) % tile.rows;
  return tile.slots[r * tile.cols + c];
}

export interface Shelf {
  cols: number;
  zoom: number;
}

/** The still shelf when all albums fit one screen, else null (the endless wall). */
export function shelfLayout(n: number, width: number, height: number): Shelf | null {
  if (n <= 0) return null;
  const candidates = width < 700 ? [0.72] : n <= 8 ? [1.2, 1] : [1];
  for (const zoom of candidates) {
    const fitCols = Math.floor((width - 120 - (width >= 960 ? PANEL_WIDTH : 0)) / (CELL_WIDTH * zoom));
    const fitRows = Math.floor((height - 240) / (CELL_HEIGHT * zoom));
    if (fitCols < 1 || fitRows < 1 || n > fitCols * fitRows) continue;
    let cols = Math.min(fitCols, n, Math.max(1, Math.ceil(Math.sqrt(n * 1.6))));
    if (Math.ceil(n / cols) > fitRows) cols = Math.ceil(n / fitRows);
    return { cols, zoom };
  }
  return null;
}

export interface View {
  x: number;
  y: number;
  z: number;
}

export interface CellRange {
  col0: number;
  col1: number;
  row0: number;
  row1: number;
}

/** The cells that intersect the view, with one extra column and row before. */
export function visibleCells(view: View, width: number, height: number): CellRange {
  const worldWidth = width / view.z;
  const worldHeight = height / view.z;
  return {
    col0: Math.floor(view.x / CELL_WIDTH) - 1,
    col1: Math.floor((view.x + worldWidth) / CELL_WIDTH),
    row0: Math.floor(view.y / CELL_HEIGHT) - 1,
    row1: Math.floor((view.y + worldHeight) / CELL_HEIGHT),
  };
}

export const cellCount = (range: CellRange) => (range.col1 - range.col0 + 1) * (range.row1 - range.row0 + 1);

/** Zooms by a factor around a point of the screen, keeping the world point under it still. */
export function zoomAt(view: View, factor: number, px: number, py: number): View {
  const z = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, view.z * factor));
  const worldX = view.x + px / view.z;
  const worldY = view.y + py / view.z;
  return { x: worldX - px / z, y: worldY - py / z, z };
}

/** A tap that moved at most 5 pixels opens a case; 6 is a drag. */
export const isTap = (dx: number, dy: number) => Math.hypot(dx, dy) < 6;

/** h = h × 31 + code, kept to 32 bits, then taken modulo 360 into 0..359. */
export function textHue(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return ((h % 360) + 360) % 360;
}

/** The view that centres a world point, leaving the stage's panel free on wide windows and the bottom bar on narrow ones. */
export function centredView(worldX: number, worldY: number, z: number, width: number, height: number): View {
  const visibleWidth = width - (width >= 960 ? PANEL_WIDTH : 0);
  const visibleHeight = height - (width < 700 ? 120 : 0);
  return { x: worldX - visibleWidth / 2 / z, y: worldY - visibleHeight / 2 / z, z };
}

/** The world centre of the copy of an album nearest a world point, or null when the tile lacks it. */
export function nearestCopy(tile: Tile, album: number, nearX: number, nearY: number): { x: number; y: number } | null {
  const tileWidth = tile.cols * CELL_WIDTH;
  const tileHeight = tile.rows * CELL_HEIGHT;
  let best: { x: number; y: number } | null = null;
  let bestDistance = Infinity;
  tile.slots.forEach((shown, slot) => {
    if (shown !== album) return;
    const baseX = (slot % tile.cols) * CELL_WIDTH + CELL_WIDTH / 2;
    const baseY = Math.floor(slot / tile.cols) * CELL_HEIGHT + CELL_HEIGHT / 2;
    const x = baseX + Math.round((nearX - baseX) / tileWidth) * tileWidth;
    const y = baseY + Math.round((nearY - baseY) / tileHeight) * tileHeight;
    const distance = (x - nearX) ** 2 + (y - nearY) ** 2;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = { x, y };
    }
  });
  return best;
}

/** A fling's speed after some 60ths of a second: it decays by 0.93 per 60th and stops below 0.01. */
export function decayedSpeed(vx: number, vy: number, sixtieths: number): { vx: number; vy: number } {
  const factor = 0.93 ** sixtieths;
  const next = { vx: vx * factor, vy: vy * factor };
  return Math.abs(next.vx) < 0.01 && Math.abs(next.vy) < 0.01 ? { vx: 0, vy: 0 } : next;
}

export const easeOutCubic = (t: number) => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;

/** The fade-in delay of a case: its distance from the tile's centre in cells times 55 ms, at most 900 ms. */
export function fadeDelay(tile: Tile, col: number, row: number): number {
  const c = ((col % tile.cols) + tile.cols) % tile.cols;
  const r = ((row % tile.rows) + tile.rows) % tile.rows;
  return Math.min(900, Math.hypot(c - (tile.cols - 1) / 2, r - (tile.rows - 1) / 2) * 55);
}
