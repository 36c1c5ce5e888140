// Back and forward through the page's own history: whether each is possible, the keys (Alt+arrows,
// or ⌘[ and ⌘] on a Mac) and the mouse's back and forward buttons.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { useLocation, useNavigate, useNavigationType } from "react-router";
import { usesCommandKey } from "../services/platform";

function historyIndex(): number {
  const index = (window.history.state as { idx?: unknown } | null)?.idx;
  return typeof index === "number" ? index : 0;
}

/** The furthest index this entry last knew of, kept in the entry itself so a reload still knows it. */
function storedFurthest(): number {
  const furthest = (window.history.state as { furthest?: unknown } | null)?.furthest;
  return typeof furthest === "number" ? furthest : 0;
}

/**
 * The furthest index reached: each new location sets it to its own index, except a back or
 * forward move, which keeps the larger of the two. A replaced entry keeps it too: replacing does
 * not cut off the entries ahead.
 */
export function nextFurthest(furthest: number, index: number, keepsAhead: boolean): number {
  return keepsAhead ? Math.max(furthest, index) : index;
}

// One position for the whole page, so every set of Back and Forward buttons (the frame's, the
// album wall's) agrees, whenever it was drawn.
let position: { index: number; furthest: number } | null = null;
const listeners = new Set<() => void>();

function currentPosition() {
  if (position === null) position = { index: historyIndex(), furthest: Math.max(historyIndex(), storedFurthest()) };
  return position;
}

// The entry's own value is read only when the page starts (after a reload): once the page runs,
// what it remembers is the truth. An entry's stored value may predate a new page that cut off the
// entries ahead of it, and taking it then would light Forward with nothing ahead.
function follow(keepsAhead: boolean) {
  const index = historyIndex();
  const furthest = nextFurthest(currentPosition().furthest, index, keepsAhead);
  position = { index, furthest };
  if (storedFurthest() !== furthest) window.history.replaceState({ ...window.history.state, furthest }, "");
  for (const listener of listeners) listener();
}

/** Follows the page's history; the frame runs it once. */
export function useFollowHistory(): void {
  const location = useLocation();
  const navigationType = useNavigationType();
  useEffect(() => follow(navigationType !== "PUSH"), [location.key, navigationType]);
}

export function useHistoryButtons() {
  const { index, furthest } = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    currentPosition,
  );
  return {
    canGoBack: index > 0,
    canGoForward: index < furthest,
    backLabel: usesCommandKey() ? "Back (⌘[)" : "Back (Alt+Left)",
    forwardLabel: usesCommandKey() ? "Forward (⌘])" : "Forward (Alt+Right)",
  };
}

/** Which way a key press moves through history, if any. */
export function historyKey(
  event: Pick<KeyboardEvent, "key" | "altKey" | "ctrlKey" | "metaKey" | "shiftKey" | "repeat" | "defaultPrevented">,
  commandKey: boolean,
): -1 | 1 | null {
  if (event.repeat || event.defaultPrevented || event.shiftKey) return null;
  if (commandKey) {
    if (!event.metaKey || event.altKey || event.ctrlKey) return null;
    return event.key === "[" ? -1 : event.key === "]" ? 1 : null;
  }
  if (!event.altKey || event.metaKey || event.ctrlKey) return null;
  return event.key === "ArrowLeft" ? -1 : event.key === "ArrowRight" ? 1 : null;
}

/**
 * Whether the mouse's back and forward buttons may move now: not under a modal dialog, which
 * covers the page's own Back and Forward and which Escape closes first.
 */
function historyButtonsFree(): boolean {
  return document.querySelector("[aria-modal=true]") === null;
}

/** The event by which the program's window hands the page its mouse's back (-1) and forward (1) buttons. */
const WINDOW_HISTORY_BUTTON = "sonvella:history-button";

/** Installs the history keys and mouse buttons while the frame is shown. */
export function useHistoryKeys(): void {
  const navigate = useNavigate();
  const latest = useRef(navigate);
  latest.current = navigate;
  useEffect(() => {
    // Pages handle their keys first; the frame listens in the bubbling phase.
    const onKey = (event: KeyboardEvent) => {
      const step = historyKey(event, usesCommandKey());
      if (step === null) return;
      event.preventDefault();
      latest.current(step);
    };
    const onButton = (step: number) => {
      if (historyButtonsFree()) latest.current(step);
    };
    // The press is swallowed so the web view does not navigate on its own; the release moves.
    const onDown = (event: MouseEvent) => {
      if (event.button === 3 || event.button === 4) event.preventDefault();
    };
    const onUp = (event: MouseEvent) => {
      if (event.button !== 3 && event.button !== 4) return;
      event.preventDefault();
      onButton(event.button === 3 ? -1 : 1);
    };
    // The window's buttons arrive only while this frame listens: never on the signed-out screens.
    const fromWindow = (event: Event) => {
      const step = (event as CustomEvent<unknown>).detail;
      if (step === -1 || step === 1) onButton(step);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onDown);
    window.addEventListener("mouseup", onUp);
    window.addEventListener(WINDOW_HISTORY_BUTTON, fromWindow);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("mouseup", onUp);
      window.removeEventListener(WINDOW_HISTORY_BUTTON, fromWindow);
    };
  }, []);
}
