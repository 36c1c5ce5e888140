// The page's one context menu: its state ({items, label, x, y} or none) and the calls views use to
// open, redraw and close it. The host component draws it.
import type { MouseEvent as ReactMouseEvent } from "react";
import type { MenuItem } from "./menu_model";

export interface ContextMenuState {
  items: readonly MenuItem[];
  label: string;
  x: number;
  y: number;
  /** Bumped by refreshContextMenu so the host draws the same list again. */
  version: number;
  /** Which opening this is: a new menu starts afresh, a redraw of the same one keeps its focus. */
  opening: number;
  /** The element the menu was opened on (an album's card, a song's row), where it was then. */
  anchor: { element: Element; left: number; top: number } | null;
}

let state: ContextMenuState | null = null;
let openings = 0;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

export const contextMenuState = () => state;

export function subscribeContextMenu(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

type PointerLike = Pick<MouseEvent, "clientX" | "clientY" | "preventDefault" | "stopPropagation"> & { currentTarget?: EventTarget | null };

/**
 * Brings the entrance animations of `element` and what holds it to their end (a shelf's cases grow
 * into place one after another): the place measured is then where it rests, and its growing is not
 * taken for a move that closes the menu a frame after it opened, or between press and release.
 */
function settle(element: Element): void {
  for (let node: Element | null = element; node; node = node.parentElement) {
    if (typeof node.getAnimations !== "function") return;
    for (const animation of node.getAnimations()) {
      // A looping animation (the playing album's bars) has no end, and moves nothing the menu measures.
      if (animation.effect?.getComputedTiming().iterations !== Infinity) animation.finish();
    }
  }
}

function anchorOf(target: EventTarget | null | undefined): ContextMenuState["anchor"] {
  if (typeof Element === "undefined" || !(target instanceof Element)) return null;
  settle(target);
  const box = target.getBoundingClientRect();
  return { element: target, left: box.left, top: box.top };
}

/**
 * How far the element may shift and still be where the menu was opened: a case or card lifts a
 * couple of pixels under the pointer, often only after the right-click began, while a list drawn
 * again moves it by a row or more.
 */
const HOVER_LIFT_PX = 4;

/**
 * Whether the element the menu belongs to has left its place (a list drawn again with something
 * sorted before it) or the page: the menu would then sit over something its entries don't act on.
 */
export function anchorMoved(anchor: NonNullable<ContextMenuState["anchor"]>): boolean {
  if (!anchor.element.isConnected) return true;
  const box = anchor.element.getBoundingClientRect();
  return Math.abs(box.left - anchor.left) > HOVER_LIFT_PX || Math.abs(box.top - anchor.top) > HOVER_LIFT_PX;
}

/** With at least one item, keeps the browser's menu away and opens ours at the pointer. */
export function openContextMenu(event: PointerLike | ReactMouseEvent, label: string, items: readonly MenuItem[]): void {
  if (items.length === 0) return;
  event.preventDefault();
  event.stopPropagation();
  openings += 1;
  state = { items, label, x: event.clientX, y: event.clientY, version: 0, opening: openings, anchor: anchorOf(event.currentTarget) };
  notify();
}

/** Draws the open menu again when it shows this very list (items were added to it later). */
export function refreshContextMenu(items: readonly MenuItem[]): void {
  if (!state || state.items !== items) return;
  state = { ...state, version: state.version + 1 };
  notify();
}

export function closeContextMenu(): void {
  if (!state) return;
  state = null;
  notify();
}
