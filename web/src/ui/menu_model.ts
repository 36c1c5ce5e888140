// The one item model of every menu (dropdown and context menu), and the arithmetic that places a
// dropdown beside its button and a context menu at the pointer, kept apart from React so it is
// tested as plain numbers.
import type { ReactNode } from "react";

export interface MenuItem {
  /** The text, also the item's identity within one menu. */
  label: string;
  icon?: ReactNode;
  onSelect: () => void;
  /** A divider line is drawn before it. */
  separated?: boolean;
  danger?: boolean;
  disabled?: boolean;
  /** When present the item is a radio item with a check mark when true. */
  checked?: boolean;
}

export const MENU_WIDTH = 240;
const ITEM_HEIGHT = 40;
const SEPARATOR_HEIGHT = 13;
const MENU_PADDING = 12;
const EDGE = 8;
const GAP = 4;

/** items × 40 + separators × 13 + 12 pixels. */
export function estimatedMenuHeight(items: readonly MenuItem[]): number {
  const separators = items.filter((item, index) => item.separated && index > 0).length;
  return items.length * ITEM_HEIGHT + separators * SEPARATOR_HEIGHT + MENU_PADDING;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface MenuPlacement {
  left: number;
  /** The menu's top edge, or, when `upward`, its bottom edge measured from the window's top. */
  top: number;
  upward: boolean;
  maxHeight: number;
}

/** Where a dropdown of the given height opens for a button in a window of the given size. */
export function placeDropdown(
  button: Box,
  height: number,
  window: { width: number; height: number },
  wide = false,
): MenuPlacement {
  const maxHeight = window.height - 2 * EDGE;
  const shown = Math.min(height, maxHeight);
  let top: number;
  let upward = false;
  if (button.bottom + GAP + shown <= window.height - EDGE) {
    top = button.bottom + GAP;
  } else if (button.top - GAP - shown >= EDGE) {
    top = button.top - GAP;
    upward = true;
  } else {
    top = Math.max(EDGE, window.height - EDGE - shown);
  }
  const wanted = wide ? button.left : button.right - MENU_WIDTH;
  const left = Math.min(Math.max(EDGE, wanted), Math.max(EDGE, window.width - EDGE - MENU_WIDTH));
  return { left, top, upward, maxHeight };
}

/** A context menu of a measured size at the pointer, moved to stay 8 pixels inside the window. */
export function placeAtPointer(
  x: number,
  y: number,
  size: { width: number; height: number },
  window: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(x, window.width - EDGE - size.width));
  const top = Math.max(EDGE, Math.min(y, window.height - EDGE - size.height));
  return { left, top };
}

/** The index focus moves to for a key, over the enabled items, wrapping; undefined for other keys. */
export function nextFocus(items: readonly MenuItem[], current: number, key: string): number | undefined {
  const enabled = items.map((item, index) => (item.disabled ? -1 : index)).filter((index) => index >= 0);
  if (enabled.length === 0) return undefined;
  if (key === "Home") return enabled[0];
  if (key === "End") return enabled[enabled.length - 1];
  const at = enabled.indexOf(current);
  if (key === "ArrowDown") return at < 0 ? enabled[0] : enabled[(at + 1) % enabled.length];
  if (key === "ArrowUp") return at < 0 ? enabled[enabled.length - 1] : enabled[(at - 1 + enabled.length) % enabled.length];
  return undefined;
}

/** Whether a right click should open "Selected text": it holds a blank, or it was selected at the press. */
export function offersSelectedText(selection: string, atPress: string): boolean {
  if (selection === "") return false;
  return /\s/.test(selection) || selection === atPress;
}
