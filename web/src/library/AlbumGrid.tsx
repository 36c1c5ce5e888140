// The virtual album grid: keeps the page as tall as every album needs while only the rows near the
// window exist as elements, so thousands of albums scroll smoothly.
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement } from "react";
import { AlbumCard, type AlbumRecord } from "./AlbumCard";
import { countLabel } from "../services/format";
import { followWindow } from "../ui/rows_in_view";
import { DEFAULT_CARD_WIDTH, FIRST_ROWS, GRID_GAP, gridHeight, gridMetrics, rowCount, visibleRows, type GridMetrics } from "./grid_maths";

function cardWidthOf(element: HTMLElement): number {
  const value = parseFloat(getComputedStyle(element).getPropertyValue("--card"));
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_CARD_WIDTH;
}

export function VirtualAlbumGrid({ albums, eager = 0 }: { albums: readonly AlbumRecord[]; eager?: number }) {
  const box = useRef<HTMLDivElement>(null);
  const [metrics, setMetrics] = useState<GridMetrics | null>(null);
  const [range, setRange] = useState(FIRST_ROWS);
  const rows = metrics ? rowCount(albums.length, metrics.columns) : 0;
  const count = useRef(albums.length);
  count.current = albums.length;

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    let measured = false;
    const measure = () => {
      const width = element.clientWidth;
      if (width <= 0) return;
      const next = gridMetrics(width, cardWidthOf(element));
      setMetrics((was) => (was && was.columns === next.columns && was.rowHeight === next.rowHeight ? was : next));
      if (measured) return;
      measured = true;
      // The first rows drawn are the ones in view: the grid is still empty here, so finding where it
      // stands costs little, and its first cards (and their images) go out in one commit.
      const rows = rowCount(count.current, next.columns);
      setRange(visibleRows(element.getBoundingClientRect().top, window.innerHeight, next.rowHeight, rows));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!metrics) return;
    // Not at once: the range drawn first is already right, and the cards' images go out before the
    // page is laid out again; later changes of the rows or metrics follow within a frame.
    return followWindow(() => {
      const element = box.current;
      if (!element) return;
      const next = visibleRows(element.getBoundingClientRect().top, window.innerHeight, metrics.rowHeight, rows);
      // Only a changed range re-renders.
      setRange((was) => (was.first === next.first && was.last === next.last ? was : next));
    });
  }, [metrics, rows]);

  const height = metrics ? gridHeight(albums.length, metrics) : 0;
  const drawn: ReactElement[] = [];
  if (metrics) {
    for (let row = range.first; row < Math.min(range.last, rows); row++) {
      const start = row * metrics.columns;
      drawn.push(
        <div
          key={row}
          className="virtual-row"
          role="presentation"
          style={{
            top: row * metrics.rowHeight,
            height: metrics.rowHeight - GRID_GAP,
            gridTemplateColumns: `repeat(${metrics.columns}, minmax(0, 1fr))`,
            columnGap: GRID_GAP,
          }}
        >
          {albums.slice(start, start + metrics.columns).map((album, column) => (
            <div role="listitem" key={album.id} aria-posinset={start + column + 1} aria-setsize={albums.length}>
              <AlbumCard album={album} eager={start + column < eager} />
            </div>
          ))}
        </div>,
      );
    }
  }
  return (
    <div
      ref={box}
      className="virtual-grid"
      role="list"
      aria-label="Albums"
      aria-description={metrics ? countLabel(rows, "row") : undefined}
      style={{ height }}
    >
      {drawn}
    </div>
  );
}
