// Where the focus goes when something that held it goes away: back to the control that opened a
// dialog, panel or menu while that control is still on the page, else to the page's own heading, so
// the next Tab continues from there rather than from the top of the document.

import { useLayoutEffect, type RefObject } from "react";

const TABBABLE =
  'a[href], button, input:not([type="hidden"]), select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

/** The controls Tab reaches inside `root`, in order: enabled, shown, not taken out of the order. */
export function tabbables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) =>
      !element.hasAttribute("disabled") &&
      element.tabIndex >= 0 &&
      !element.closest("[inert], [hidden]") &&
      element.getClientRects().length > 0,
  );
}

/** Whether `element` can take the focus now: on the page, shown, and not behind a modal. */
function canFocus(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && element !== document.body && element.getClientRects().length > 0;
}

/**
 * Moves the focus to the current page's heading (made focusable by script only), else to the main
 * region: what a screen reader reads first after a change of page, and where Tab goes on from.
 */
export function focusPageStart(): void {
  const main = document.querySelector<HTMLElement>("main");
  if (!main) return;
  const heading = main.querySelector<HTMLElement>("h1") ?? main.querySelector<HTMLElement>("h2");
  const target = heading ?? main;
  if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
  target.focus({ preventScroll: true });
}

/** Gives the focus back to `opener` when it can take it, else to the page's start. */
export function returnFocus(opener: Element | null): void {
  if (canFocus(opener)) {
    opener.focus({ preventScroll: true });
    if (document.activeElement === opener) return;
  }
  focusPageStart();
}

/**
 * Whether the focus is lost with `container` or was already lost: inside it, or on the body. Only
 * then does closing move it; a click elsewhere that closed the container keeps its own focus.
 */
export function focusLeftWith(container: Element | null): boolean {
  const active = document.activeElement;
  return !active || active === document.body || (!!container && container.contains(active));
}

/**
 * For a panel that takes the focus when it opens: remembers what had it, and gives it back there
 * when the panel goes while the focus is still in it (or was lost).
 */
export function useGiveFocusBack(container: RefObject<Element | null>): void {
  useLayoutEffect(() => {
    const opener = document.activeElement;
    return () => {
      if (focusLeftWith(container.current)) returnFocus(opener);
    };
  }, [container]);
}
