// The albums as CD cases: an endless wall that is dragged, flung, wheeled and zoomed, drawing only
// the cells in view, or a still shelf when every album fits one screen (`shelfLayout`).
import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import { withSize } from "../api/media";
import {
  albumAt, CELL_HEIGHT, CELL_WIDTH, centredView, decayedSpeed, easeOutCubic, fadeDelay, isTap, nearestCopy, PANEL_WIDTH,
  shelfLayout, textHue, tileLayout, visibleCells, zoomAt, type CellRange, type Shelf, type View,
} from "./wall_geometry";
import type { WallItem } from "./wall_items";
import { openStageCount } from "./stage_count";
import { coverReady, holdCoverLoads, wantCover } from "./cover_loader";

export interface WallHandle {
  /** Brings the album into view, runs `then`, and lights its case; false when it is not on the wall. */
  find(id: string, then?: () => void): boolean;
  /** Zooms around the view's centre (the shelf does not zoom). */
  zoom(factor: number): void;
}

export type CaseMark = "picked" | "pickable" | "unpickable";

export interface WallViewProps {
  albums: readonly WallItem[];
  playingId: string | null;
  onOpen: (item: WallItem) => void;
  onMenu: (event: MouseEvent, item: WallItem) => void;
  mark?: (item: WallItem) => CaseMark | undefined;
}

const LIT_MS = 2600;
const IDLE_MS = 5000;
const DRIFT_EVERY_MS = 28;
const SIXTIETH = 1000 / 60;
/** Faster than this (pixels per 60th of a second) the covers coming into view wait. */
const FAST_PER_SIXTIETH = 4;

export const reducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

/** The element's size, measured once and again only when it resizes. */
function useBoxSize(box: React.RefObject<HTMLElement | null>) {
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    setSize({ width: element.clientWidth, height: element.clientHeight });
    const observer = new ResizeObserver(() => setSize({ width: element.clientWidth, height: element.clientHeight }));
    observer.observe(element);
    return () => observer.disconnect();
  }, [box]);
  return size;
}

export const WallView = forwardRef<WallHandle, WallViewProps>(function WallView(props, ref) {
  const box = useRef<HTMLDivElement>(null);
  const size = useBoxSize(box);
  const screen = useWindowSize();
  const shelf = shelfLayout(props.albums.length, screen.width, screen.height);
  return (
    <div ref={box} className="wall-region" role="region" aria-label="Album wall. Drag to look around, select a case to see the album.">
      {size && size.width > 0 && size.height > 0 && props.albums.length > 0 &&
        (shelf ? <ShelfView ref={ref} {...props} shelf={shelf} /> : <EndlessWall ref={ref} {...props} width={size.width} height={size.height} box={box} />)}
    </div>
  );
});

const caseLabel = (item: WallItem) => (item.artist ? `${item.name} · ${item.artist}` : item.name);

/** One CD case: the cover at 250 px, or a text cover coloured from the name and artist. */
const WallCase = memo(function WallCase({ item, playing, lit, mark, onOpen, onMenu, style, className }: {
  item: WallItem;
  playing: boolean;
  lit: boolean;
  mark?: CaseMark;
  onOpen: (item: WallItem) => void;
  onMenu: (event: MouseEvent, item: WallItem) => void;
  style?: React.CSSProperties;
  className: string;
}) {
  const cover = item.art ? withSize(item.art, 250) : null;
  const [coverState, setCoverState] = useState<"waiting" | "ready" | "failed">(() => (cover && coverReady(cover) ? "ready" : "waiting"));
  useEffect(() => {
    if (!cover) return;
    if (coverReady(cover)) return setCoverState("ready");
    setCoverState("waiting");
    return wantCover(cover, () => setCoverState("ready"), () => setCoverState("failed"));
  }, [cover]);
  const classes = [className, lit && "is-lit", playing && "is-playing", mark && `is-${mark}`].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      className={classes}
      style={style}
      data-album={item.id}
      aria-label={caseLabel(item)}
      aria-pressed={mark === "picked" ? true : mark === "pickable" ? false : undefined}
      disabled={mark === "unpickable"}
      // Pointer taps open through the wall's own gesture; this is the keyboard's way in.
      onClick={(event) => {
        if (event.detail === 0 || className.includes("shelf")) onOpen(item);
      }}
      onContextMenu={(event) => onMenu(event, item)}
    >
      <span className="wall-case-spine" aria-hidden="true" />
      {cover && coverState === "ready" ? (
        <img className="wall-case-cover" src={cover} alt="" draggable={false} decoding="async" onError={() => setCoverState("failed")} />
      ) : cover && coverState === "waiting" ? (
        <span className="wall-case-cover is-waiting" style={{ background: `hsl(${textHue(item.name + item.artist)} 18% 24%)` }} aria-hidden="true" />
      ) : (
        <span className="wall-case-cover is-text" style={{ background: `hsl(${textHue(item.name + item.artist)} 42% 38%)` }} aria-hidden="true">
          <span className="wall-text-name">{item.name}</span>
          <span className="wall-text-artist">{item.artist}</span>
        </span>
      )}
      {playing && (
        <span className="wall-playing">
          <span className="wall-bars" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          Playing
        </span>
      )}
    </button>
  );
});

function useLit(): [string | null, (id: string) => void] {
  const [lit, setLit] = useState<string | null>(null);
  const timer = useRef(0);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const light = useCallback((id: string) => {
    setLit(id);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setLit(null), LIT_MS);
  }, []);
  return [lit, light];
}

const ShelfView = forwardRef<WallHandle, WallViewProps & { shelf: Shelf }>(function ShelfView({ albums, playingId, onOpen, onMenu, mark, shelf }, ref) {
  const [lit, light] = useLit();
  useImperativeHandle(ref, () => ({
    find(id, then) {
      if (!albums.some((item) => item.id === id)) return false;
      light(id);
      if (then) window.setTimeout(then, reducedMotion() ? 0 : 450);
      return true;
    },
    zoom() {},
  }), [albums, light]);
  const width = 156 * shelf.zoom;
  return (
    <div className="wall-shelf" style={{ gridTemplateColumns: `repeat(${shelf.cols}, ${width}px)` }} data-zoom={shelf.zoom}>
      {albums.map((item, index) => (
        <div key={item.id} className="shelf-item" style={{ width, animationDelay: `${Math.min(900, index * 45)}ms` }}>
          <WallCase
            className="wall-case shelf-case"
            item={item}
            playing={item.id === playingId}
            lit={item.id === lit}
            mark={mark?.(item)}
            onOpen={onOpen}
            onMenu={onMenu}
            style={{ width, height: (width * 138) / 156 }}
          />
          <span className="shelf-name" aria-hidden="true">{item.name}</span>
          <span className="shelf-artist" aria-hidden="true">{item.artist}</span>
        </div>
      ))}
    </div>
  );
});

interface Glide {
  from: View;
  to: View;
  start: number;
  duration: number;
  then?: () => void;
}

interface Gesture {
  startX: number;
  startY: number;
  farthest: number;
  album: string | null;
  samples: { t: number; x: number; y: number }[];
  pinch: number | null;
}

const sameRange = (a: CellRange, b: CellRange) => a.col0 === b.col0 && a.col1 === b.col1 && a.row0 === b.row0 && a.row1 === b.row1;

const typingIn = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.closest("[role=dialog]") !== null);

type EndlessProps = WallViewProps & { width: number; height: number; box: React.RefObject<HTMLDivElement | null> };

const EndlessWall = forwardRef<WallHandle, EndlessProps>(function EndlessWall({ albums, playingId, onOpen, onMenu, mark, width, height, box }, ref) {
  const tile = useMemo(() => tileLayout(albums.length), [albums]);
  const startView = useCallback((): View => {
    const z = width < 700 ? 0.72 : 1;
    return centredView((tile.cols * CELL_WIDTH) / 2, (tile.rows * CELL_HEIGHT) / 2, z, width, height);
    // Re-centred when the albums change, not on every resize.
  }, [tile]);
  const view = useRef<View>(startView());
  const layer = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState<CellRange>(() => visibleCells(view.current, width, height));
  const shown = useRef(range);
  // `fast`: the pointer dragging the wall moved quickly at its last step.
  const motion = useRef({ vx: 0, vy: 0, touched: performance.now(), glide: null as Glide | null, dragging: false, fast: false });
  const loop = useRef({ frame: 0, timer: 0, last: 0, drift: 0 });
  const built = useRef(performance.now());
  const wakeRef = useRef(() => {});
  const [lit, light] = useLit();
  const size = useRef({ width, height });
  size.current = { width, height };

  const draw = useCallback(() => {
    const v = view.current;
    const element = layer.current;
    if (element) {
      element.style.transform = `scale(${v.z}) translate(${-v.x}px, ${-v.y}px)`;
      const detail = v.z < 0.45 ? "least" : v.z < 0.6 ? "less" : "full";
      if (element.dataset.detail !== detail) element.dataset.detail = detail;
    }
    const next = visibleCells(v, size.current.width, size.current.height);
    if (!sameRange(next, shown.current)) {
      shown.current = next;
      setRange(next);
    }
  }, []);

  const tick = useCallback((now: number) => {
    const state = loop.current;
    state.frame = 0;
    const elapsed = state.last ? Math.min(64, now - state.last) : 0;
    state.last = now;
    const m = motion.current;
    const v = view.current;
    let moving = true;
    if (m.glide) {
      const glide = m.glide;
      const t = (now - glide.start) / glide.duration;
      const e = easeOutCubic(t);
      view.current = { x: glide.from.x + (glide.to.x - glide.from.x) * e, y: glide.from.y + (glide.to.y - glide.from.y) * e, z: glide.to.z };
      if (t >= 1) {
        m.glide = null;
        glide.then?.();
      }
      draw();
    } else if (m.vx !== 0 || m.vy !== 0) {
      holdCoverLoads(Math.hypot(m.vx, m.vy) > FAST_PER_SIXTIETH);
      const sixtieths = elapsed / SIXTIETH;
      view.current = { ...v, x: v.x + m.vx * sixtieths, y: v.y + m.vy * sixtieths };
      ({ vx: m.vx, vy: m.vy } = decayedSpeed(m.vx, m.vy, sixtieths));
      draw();
    } else if (!reducedMotion() && !m.dragging) {
      const idle = now - m.touched;
      if (openStageCount() > 0) {
        moving = false;
        state.timer = window.setTimeout(() => wakeRef.current(), 1000);
      } else if (idle < IDLE_MS) {
        moving = false;
        state.timer = window.setTimeout(() => wakeRef.current(), IDLE_MS - idle);
      } else {
        state.drift += elapsed;
        if (state.drift >= DRIFT_EVERY_MS) {
          view.current = { ...v, x: v.x + (9 * state.drift) / 1000, y: v.y + (3.5 * state.drift) / 1000 };
          state.drift = 0;
          draw();
        }
      }
    } else {
      moving = false;
    }
    if (moving) state.frame = requestAnimationFrame(tick);
    else state.last = 0;
    if (!moving || m.glide) holdCoverLoads(m.dragging && m.fast);
  }, [draw]);

  // Starts the frame loop unless it runs; it stops by itself when nothing moves.
  const wake = useCallback(() => {
    const state = loop.current;
    window.clearTimeout(state.timer);
    if (!state.frame) state.frame = requestAnimationFrame(tick);
  }, [tick]);
  wakeRef.current = wake;

  const touch = useCallback(() => {
    motion.current.touched = performance.now();
    wake();
  }, [wake]);

  const fly = useCallback((to: View, duration: number, then?: () => void) => {
    motion.current.vx = motion.current.vy = 0;
    motion.current.glide = { from: view.current, to, start: performance.now(), duration: reducedMotion() ? 1 : duration, then };
    touch();
  }, [touch]);

  // A new list is a new wall: centred again, fading in again.
  useLayoutEffect(() => {
    view.current = startView();
    built.current = performance.now();
    motion.current.glide = null;
    motion.current.vx = motion.current.vy = 0;
    shown.current = { col0: 0, col1: -1, row0: 0, row1: -1 };
    draw();
    touch();
  }, [startView, draw, touch]);

  useLayoutEffect(draw, [width, height, draw]);

  useEffect(() => () => {
    holdCoverLoads(false);
    cancelAnimationFrame(loop.current.frame);
    window.clearTimeout(loop.current.timer);
    loop.current.frame = 0;
  }, []);

  const zoomAround = useCallback((factor: number, px: number, py: number) => {
    motion.current.glide = null;
    view.current = zoomAt(view.current, factor, px, py);
    draw();
    touch();
  }, [draw, touch]);

  useImperativeHandle(ref, () => ({
    find(id, then) {
      const index = albums.findIndex((item) => item.id === id);
      if (index < 0) return false;
      const v = view.current;
      const visibleWidth = width - (width >= 960 ? PANEL_WIDTH : 0);
      const copy = nearestCopy(tile, index, v.x + visibleWidth / 2 / v.z, v.y + height / 2 / v.z);
      if (!copy) return false;
      light(id);
      fly(centredView(copy.x, copy.y, v.z, width, height), 900, then);
      return true;
    },
    zoom: (factor) => zoomAround(factor, width / 2, height / 2),
  }), [albums, tile, width, height, fly, light, zoomAround]);

  // The wheel pans, or zooms at the pointer with Ctrl or Meta; the page itself does not scroll.
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1;
      if (event.ctrlKey || event.metaKey) {
        const rect = element.getBoundingClientRect();
        zoomAround(Math.exp(-event.deltaY * unit * 0.01), event.clientX - rect.left, event.clientY - rect.top);
        return;
      }
      const sideways = event.shiftKey && event.deltaX === 0;
      const dx = (sideways ? event.deltaY : event.deltaX) * unit;
      const dy = sideways ? 0 : event.deltaY * unit;
      const v = view.current;
      motion.current.glide = null;
      view.current = { ...v, x: v.x + dx / v.z, y: v.y + dy / v.z };
      draw();
      touch();
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [box, draw, touch, zoomAround]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey || typingIn(event.target)) return;
      if (document.querySelector("[aria-modal=true]")) return;
      const step = 160 / view.current.z;
      const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
      const move = moves[event.key];
      if (move) {
        event.preventDefault();
        const v = view.current;
        fly({ x: v.x + move[0], y: v.y + move[1], z: v.z }, 260);
      } else if (event.key === "+" || event.key === "=") {
        zoomAround(1.2, width / 2, height / 2);
      } else if (event.key === "-" || event.key === "_") {
        zoomAround(1 / 1.2, width / 2, height / 2);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [fly, zoomAround, width, height]);

  const pointers = useRef(new Map<number, { x: number; y: number }>());
  const gesture = useRef<Gesture | null>(null);
  const pinchDistance = () => {
    const [a, b] = [...pointers.current.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (!event.isPrimary && pointers.current.size === 0) return;
    if (event.pointerType === "mouse" && event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    pointers.current.set(event.pointerId, { x: event.clientX, y: event.clientY });
    const m = motion.current;
    m.vx = m.vy = 0;
    m.glide = null;
    m.dragging = true;
    if (pointers.current.size === 1) {
      const target = event.target instanceof Element ? event.target.closest<HTMLElement>("[data-album]") : null;
      gesture.current = {
        startX: event.clientX, startY: event.clientY, farthest: 0, album: target?.dataset.album ?? null,
        samples: [{ t: event.timeStamp, x: event.clientX, y: event.clientY }], pinch: null,
      };
    } else if (gesture.current) {
      gesture.current.album = null;
      gesture.current.pinch = pinchDistance();
    }
    touch();
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const before = pointers.current.get(event.pointerId);
    const g = gesture.current;
    if (!before || !g) return;
    const now = { x: event.clientX, y: event.clientY };
    pointers.current.set(event.pointerId, now);
    const v = view.current;
    if (pointers.current.size >= 2 && g.pinch) {
      const distance = pinchDistance();
      const [a, b] = [...pointers.current.values()];
      const rect = event.currentTarget.getBoundingClientRect();
      view.current = zoomAt(v, distance / g.pinch, (a.x + b.x) / 2 - rect.left, (a.y + b.y) / 2 - rect.top);
      g.pinch = distance;
    } else {
      view.current = { ...v, x: v.x - (now.x - before.x) / v.z, y: v.y - (now.y - before.y) / v.z };
      g.farthest = Math.max(g.farthest, Math.hypot(now.x - g.startX, now.y - g.startY));
      g.samples.push({ t: event.timeStamp, ...now });
      while (g.samples.length > 2 && event.timeStamp - g.samples[0].t > 90) g.samples.shift();
      // The hand's speed over its last 90 ms.
      const first = g.samples[0];
      const span = Math.max(SIXTIETH, event.timeStamp - first.t) / SIXTIETH;
      motion.current.fast = Math.hypot(now.x - first.x, now.y - first.y) / span > FAST_PER_SIXTIETH;
      holdCoverLoads(motion.current.fast);
    }
    draw();
    motion.current.touched = performance.now();
  };

  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    if (!pointers.current.delete(event.pointerId)) return;
    const g = gesture.current;
    if (pointers.current.size > 0 || !g) return;
    gesture.current = null;
    const m = motion.current;
    m.dragging = false;
    if (event.type === "pointerup" && g.album && g.pinch === null && isTap(g.farthest, 0)) {
      const item = albums.find((candidate) => candidate.id === g.album);
      if (item) onOpen(item);
    } else if (event.type === "pointerup" && !reducedMotion() && g.pinch === null) {
      const last = g.samples[g.samples.length - 1];
      const first = g.samples.find((sample) => last.t - sample.t <= 90) ?? last;
      const span = last.t - first.t;
      if (event.timeStamp - last.t < 60 && span > 0) {
        const z = view.current.z;
        m.vx = -((last.x - first.x) / z) / (span / SIXTIETH);
        m.vy = -((last.y - first.y) / z) / (span / SIXTIETH);
      }
    }
    touch();
  };

  const cells = [];
  const fading = performance.now() - built.current < 1800;
  for (let row = range.row0; row <= range.row1; row++) {
    for (let col = range.col0; col <= range.col1; col++) {
      const item = albums[albumAt(tile, col, row)];
      if (!item) continue;
      cells.push(
        <div
          key={`${col}:${row}`}
          className={fading ? "wall-cell is-fading" : "wall-cell"}
          style={{ left: col * CELL_WIDTH, top: row * CELL_HEIGHT, animationDelay: fading ? `${fadeDelay(tile, col, row)}ms` : undefined }}
        >
          <WallCase className="wall-case" item={item} playing={item.id === playingId} lit={item.id === lit} mark={mark?.(item)} onOpen={onOpen} onMenu={onMenu} />
        </div>,
      );
    }
  }

  return (
    <div
      className="wall-surface"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onDragStart={(event) => event.preventDefault()}
    >
      <div ref={layer} className="wall-layer">
        {cells}
      </div>
    </div>
  );
});
