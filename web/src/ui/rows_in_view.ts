// Drawing only the rows of a long list that are near the window: the list keeps the height of
// every row (padding above and below stands for the rows not drawn), so the scrollbar, End and a
// jump reach any row at once, while only the rows in view and a few beyond each edge exist.
import { useEffect, useLayoutEffect, useState, type CSSProperties, type RefObject } from "react";

/** Rows drawn beyond each edge of the window. */
export const OVERSCAN_ROWS = 3;

export const rowCount = (count: number, columns: number) => (count > 0 ? Math.ceil(count / columns) : 0);

/** The rows [first, last) to draw, with `top` the list's top edge relative to the window. */
export function visibleRows(top: number, windowHeight: number, rowHeight: number, rows: number): { first: number; last: number } {
  if (rowHeight <= 0) return { first: 0, last: 0 };
  const first = Math.max(0, Math.floor(Math.max(0, -top) / rowHeight) - OVERSCAN_ROWS);
  const last = Math.min(rows, Math.ceil(Math.max(0, -top + windowHeight) / rowHeight) + OVERSCAN_ROWS);
  return { first, last: Math.max(first, last) };
}

/**
 * Calls `update` at most once per animation frame after any scroll (of the page or of a panel)
 * and any resize of the window, and once soon after it starts. Returns the stop.
 */
export function followWindow(update: () => void): () => void {
  let frame = 0;
  const schedule = () => {
    if (frame === 0)
      frame = requestAnimationFrame(() => {
        frame = 0;
        update();
      });
  };
  schedule();
  document.addEventListener("scroll", schedule, { capture: true, passive: true });
  window.addEventListener("resize", schedule);
  return () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    document.removeEventListener("scroll", schedule, { capture: true });
    window.removeEventListener("resize", schedule);
  };
}

export interface RowMetrics {
  columns: number;
  /** A row's height and the gap under it. */
  rowHeight: number;
}

export interface RowsInView {
  /** The items [first, last) to draw. */
  first: number;
  last: number;
  /** The padding that stands for the rows above and below the ones drawn. */
  style: CSSProperties;
  metrics: RowMetrics | null;
}

/** Items drawn before the list was first measured: about a window's worth of song rows. */
const FIRST_ITEMS = 30;

/**
 * Measures a drawn row of the list: its columns (a CSS grid's tracks, else 1) and the row's height
 * with the grid's row gap. Rows marked `is-placeholder` are not measured. Null while no row is drawn.
 */
export function measureRows(box: HTMLElement, rowSelector: string): RowMetrics | null {
  const row = box.querySelector<HTMLElement>(rowSelector);
  if (!row) return null;
  const height = row.getBoundingClientRect().height;
  if (height <= 0) return null;
  const style = getComputedStyle(box);
  const columns = style.display.includes("grid") ? Math.max(1, style.gridTemplateColumns.split(" ").filter(Boolean).length) : 1;
  const gap = style.display.includes("grid") ? parseFloat(style.rowGap) || 0 : 0;
  return { columns, rowHeight: height + gap };
}

/**
 * Which of `count` equally tall items of the list in `box` to draw. Every row of the list must be
 * as tall as the one measured (rows keep their text to one line). `rowSelector` finds a drawn row
 * inside `box`: by default a direct child that is no placeholder.
 */
export function useRowsInView(
  box: RefObject<HTMLElement | null>,
  count: number,
  rowSelector = ":scope > :not(.is-placeholder)",
): RowsInView {
  const [metrics, setMetrics] = useState<RowMetrics | null>(null);
  const [range, setRange] = useState({ first: 0, last: FIRST_ITEMS });
  const rows = metrics ? rowCount(count, metrics.columns) : 0;

  // Measured once a row is drawn, and again when the list's width changes (columns, wrapping).
  useLayoutEffect(() => {
    const element = box.current;
    if (!element || metrics) return;
    const measured = measureRows(element, rowSelector);
    if (!measured) return;
    setMetrics(measured);
    // The first range is the one in view, so a list opened scrolled down draws the right rows at once.
    setRange(visibleRows(element.getBoundingClientRect().top, window.innerHeight, measured.rowHeight, rowCount(count, measured.columns)));
  });
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    let width = element.clientWidth;
    const observer = new ResizeObserver(() => {
      if (element.clientWidth === width) return;
      width = element.clientWidth;
      const measured = measureRows(element, rowSelector);
      if (measured) setMetrics((was) => (was && was.columns === measured.columns && was.rowHeight === measured.rowHeight ? was : measured));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [box, rowSelector]);

  useEffect(() => {
    if (!metrics) return;
    return followWindow(() => {
      const element = box.current;
      if (!element) return;
      const next = visibleRows(element.getBoundingClientRect().top, window.innerHeight, metrics.rowHeight, rows);
      // Only a changed range draws again.
      setRange((was) => (was.first === next.first && was.last === next.last ? was : next));
    });
  }, [box, metrics, rows]);

  if (!metrics) return { first: 0, last: Math.min(count, FIRST_ITEMS), style: {}, metrics };
  const firstRow = Math.min(range.first, rows);
  const lastRow = Math.min(Math.max(range.last, firstRow), rows);
  return {
    first: firstRow * metrics.columns,
    last: Math.min(count, lastRow * metrics.columns),
    style: { paddingTop: firstRow * metrics.rowHeight, paddingBottom: (rows - lastRow) * metrics.rowHeight },
    metrics,
  };
}
