// The stage's artwork strip as one scrolling row: the case, then the scanned pieces side by side.
// The current item is scrolled to the centre; a scroll by the user picks the item nearest the
// centre; drags, sideways wheels and keys step through it (strip_gesture.ts); each piece fetches
// its full image only while it is current or next to it.
import { Maximize2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import type { ScanPiece } from "./booklet";
import { RetryingImage } from "./RetryingImage";
import { afterDrag, afterWheel, DRAG_FROM_PX, type StripPlace, type WheelRun } from "./strip_gesture";
import { centredScroll, loadsFullImage, mayRecentre, nearestItem, pieceUnits } from "./strip_row";
import { reducedMotion } from "./WallView";

/** How long a scroll must rest before the item nearest the centre is picked. */
const SCROLL_REST_MS = 140;
/** A smooth scroll of our own that never reaches its mark (the row changed under it) stops counting as ours. */
const OWN_SCROLL_AT_MOST_MS = 1500;

const spanOf = (element: Element) => ({ left: (element as HTMLElement).offsetLeft, width: (element as HTMLElement).offsetWidth });

/**
 * Keeps the current item in the middle of the row: at once the first time and after a resize (not
 * while the user scrolled within 300 ms), smoothly after that unless motion is reduced. Scrolls
 * of its own are told apart from the user's by their target; a user's scroll, once it rests,
 * picks the nearest item.
 */
function useCentredRow(row: RefObject<HTMLDivElement | null>, track: RefObject<HTMLDivElement | null>, current: number, pick: (index: number) => void) {
  const own = useRef<{ left: number; smooth: boolean } | null>(null);
  const ownTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const restTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const userScrolledAt = useRef(-Infinity);
  const shown = useRef(false);
  const latest = useRef({ current, pick });
  latest.current = { current, pick };

  const centre = (index: number, smooth: boolean) => {
    const view = row.current;
    const item = track.current?.children[index];
    if (!view || !item) return;
    const left = centredScroll(spanOf(item), view.clientWidth);
    // A scroll of our own overrides a user's scroll that has not come to rest yet.
    clearTimeout(restTimer.current);
    clearTimeout(ownTimer.current);
    if (Math.abs(view.scrollLeft - left) < 1) {
      own.current = null;
      return;
    }
    own.current = { left, smooth };
    ownTimer.current = setTimeout(() => (own.current = null), smooth ? OWN_SCROLL_AT_MOST_MS : 100);
    view.scrollTo({ left, behavior: smooth ? "smooth" : "instant" });
  };

  useLayoutEffect(() => {
    centre(current, shown.current && !reducedMotion());
    shown.current = true;
  }, [current]);

  useEffect(() => {
    const view = row.current;
    const inner = track.current;
    if (!view || !inner) return;
    const onScroll = () => {
      const mark = own.current;
      if (mark) {
        if (Math.abs(view.scrollLeft - mark.left) <= 2) own.current = null;
        return;
      }
      userScrolledAt.current = performance.now();
      clearTimeout(restTimer.current);
      restTimer.current = setTimeout(() => {
        const nearest = nearestItem([...inner.children].map(spanOf), view.scrollLeft + view.clientWidth / 2);
        if (nearest < 0) return;
        if (nearest !== latest.current.current) latest.current.pick(nearest);
        else centre(nearest, !reducedMotion());
      }, SCROLL_REST_MS);
    };
    // A wider window, a case that opens or a piece whose image arrives moves the items: centre again.
    const resized = new ResizeObserver(() => {
      if (mayRecentre(performance.now(), userScrolledAt.current)) centre(latest.current.current, own.current?.smooth ?? false);
    });
    resized.observe(view);
    resized.observe(inner);
    view.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      resized.disconnect();
      view.removeEventListener("scroll", onScroll);
      clearTimeout(restTimer.current);
      clearTimeout(ownTimer.current);
    };
  }, []);

  return {
    /** Takes over a drag's offset as the row's own scroll position, so the row stays where the pointer left it. */
    keepDragged(dx: number) {
      const view = row.current;
      if (!view || dx === 0) return;
      const left = Math.max(0, view.scrollLeft - dx);
      own.current = { left, smooth: false };
      view.scrollLeft = left;
    },
    recentre() {
      centre(latest.current.current, !reducedMotion());
    },
    nearest() {
      const view = row.current;
      const inner = track.current;
      return view && inner ? nearestItem([...inner.children].map(spanOf), view.scrollLeft + view.clientWidth / 2) : -1;
    },
  };
}

/**
 * The pointer and wheel handlers that move the strip: a mouse drags with its primary button, touch
 * and pen only while the case is shut; an open strip follows the pointer until released, then
 * moves one item on after 40 pixels or settles on the nearest; the click that ends a drag does
 * nothing. A sideways wheel belongs to the strip, so the row does not also scroll by it.
 */
function useStripGestures(
  row: RefObject<HTMLDivElement | null>,
  track: RefObject<HTMLDivElement | null>,
  place: StripPlace,
  last: number,
  move: (next: StripPlace) => void,
  settle: { keepDragged: (dx: number) => void; recentre: () => void; nearest: () => number },
) {
  const drag = useRef<{ x: number; id: number } | null>(null);
  const dragged = useRef(false);
  const wheel = useRef<WheelRun>({ sum: 0, at: -Infinity });
  const latest = useRef({ place, last, move });
  latest.current = { place, last, move };
  const follow = (dx: number) => {
    if (track.current) track.current.style.transform = dx === 0 ? "" : `translateX(${dx}px)`;
  };

  useEffect(() => {
    const view = row.current;
    if (!view) return;
    const onWheel = (event: WheelEvent) => {
      const { place: at, last: end, move: go } = latest.current;
      const next = afterWheel(at, wheel.current, event.deltaX, event.deltaY, event.timeStamp, end);
      if (!next) return;
      event.preventDefault();
      wheel.current = next.run;
      if (next.place.open !== at.open || next.place.current !== at.current) go(next.place);
    };
    view.addEventListener("wheel", onWheel, { passive: false });
    return () => view.removeEventListener("wheel", onWheel);
  }, []);

  return {
    onPointerDown: (event: React.PointerEvent<HTMLDivElement>) => {
      dragged.current = false;
      if (event.pointerType === "mouse" ? event.button !== 0 : place.open) return;
      drag.current = { x: event.clientX, id: event.pointerId };
    },
    onPointerMove: (event: React.PointerEvent<HTMLDivElement>) => {
      const start = drag.current;
      if (!start || start.id !== event.pointerId) return;
      const dx = event.clientX - start.x;
      if (Math.abs(dx) < DRAG_FROM_PX) return;
      if (!event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.setPointerCapture?.(event.pointerId);
      if (place.open) follow(dx);
    },
    onPointerUp: (event: React.PointerEvent<HTMLDivElement>) => {
      const start = drag.current;
      drag.current = null;
      if (!start || start.id !== event.pointerId) return;
      const dx = event.clientX - start.x;
      follow(0);
      const next = afterDrag(place, dx, last);
      dragged.current = next.dragged;
      if (!next.dragged) return;
      if (place.open) settle.keepDragged(dx);
      const stays = next.open === place.open && next.current === place.current;
      const nearest = stays && place.open ? settle.nearest() : -1;
      if (nearest === place.current) settle.recentre();
      else move(nearest >= 0 ? { open: true, current: nearest } : next);
    },
    onPointerCancel: () => {
      drag.current = null;
      follow(0);
    },
    onClickCapture: (event: React.MouseEvent) => {
      if (!dragged.current) return;
      dragged.current = false;
      event.preventDefault();
      event.stopPropagation();
    },
    onDragStart: (event: React.DragEvent) => event.preventDefault(),
  };
}

/** One item of the row; when it is not current, a button over it ("{name}", or "The case") makes it current. */
function RowItem({ label, current, width, onPick, children }: { label: string; current: boolean; width?: string; onPick: () => void; children: ReactNode }) {
  return (
    <div className={current ? "stage-row-item is-current" : "stage-row-item"} style={width ? { width } : undefined}>
      <div className="stage-row-body" inert={!current}>
        {children}
      </div>
      {!current && <button type="button" className="stage-row-pick" aria-label={label} onClick={onPick} />}
    </div>
  );
}

/** A scan piece: its small image, and its full image faded in over it while it is current or a neighbour. */
function PieceImages({ piece, current, full, onSmall }: { piece: ScanPiece; current: boolean; full: boolean; onSmall: (image: HTMLImageElement | null) => void }) {
  const [fullIn, setFullIn] = useState(false);
  useEffect(() => {
    if (!full) setFullIn(false);
  }, [full]);
  return (
    <>
      <RetryingImage className="stage-row-small" src={piece.small} alt={current ? piece.name : ""} onLoad={(event) => onSmall(event.currentTarget)} onError={() => onSmall(null)} />
      {full && <RetryingImage className={fullIn ? "stage-row-full is-in" : "stage-row-full"} src={piece.full} alt="" onLoad={() => setFullIn(true)} />}
    </>
  );
}

export interface ArtworkRowProps {
  place: StripPlace;
  pieces: readonly ScanPiece[];
  /** Width over height of each loaded image, by address (null: failed). */
  aspects: ReadonlyMap<string, number | null>;
  onImage: (url: string, image: HTMLImageElement | null) => void;
  move: (next: StripPlace) => void;
  onEnlarge: (piece: ScanPiece) => void;
  /** The case, item 0. */
  children: ReactNode;
}

export function ArtworkRow({ place, pieces, aspects, onImage, move, onEnlarge, children }: ArtworkRowProps) {
  const row = useRef<HTMLDivElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const pick = (index: number) => move({ open: place.open, current: index });
  const settle = useCentredRow(row, track, place.current, pick);
  const gestures = useStripGestures(row, track, place, pieces.length, move, settle);
  return (
    <div ref={row} className={place.open ? "stage-row is-open" : "stage-row"} role="group" aria-label="Artwork" {...gestures}>
      <div ref={track} className="stage-row-track">
        <RowItem label="The case" current={place.current === 0} onPick={() => pick(0)}>
          {children}
        </RowItem>
        {pieces.map((piece, at) => {
          const index = at + 1;
          const current = index === place.current;
          return (
            <RowItem key={piece.id} label={piece.name} current={current} width={`calc(var(--unit) * ${pieceUnits(aspects.get(piece.small))})`} onPick={() => pick(index)}>
              <PieceImages piece={piece} current={current} full={loadsFullImage(index, place.current)} onSmall={(image) => onImage(piece.small, image)} />
              {current && (
                <button type="button" className="icon-button stage-bigger" aria-label={`${piece.name}, bigger`} title="See it bigger" onClick={() => onEnlarge(piece)}>
                  <Maximize2 size={18} />
                </button>
              )}
            </RowItem>
          );
        })}
      </div>
    </div>
  );
}
