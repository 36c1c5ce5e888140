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
      element.getClientRects().length > 0 &&
      radioTabStop(element),
  );
}

/** Of a named group of radio buttons Tab reaches one: the checked one, else the first. */
function radioTabStop(element: HTMLElement): boolean {
  if (!(element instanceof HTMLInputElement) || element.type !== "radio" || !element.name) return true;
  const group = [...(element.form ?? document).querySelectorAll<HTMLInputElement>(`input[type="radio"][name="${CSS.escape(element.name)}"]`)];
  const checked = group.find((radio) => radio.checked);
  return checked ? checked === element : group[0] === element;
}

/**
 * Keeps Tab and Shift+Tab inside `container`, wrapping from its last control to its first and back.
 * A modal dialog of the browser makes the page behind inert, but Tab from its last control still
 * leaves the document.
 */
export function keepTabInside(container: HTMLElement, event: KeyboardEvent): void {
  if (event.key !== "Tab" || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  const controls = tabbables(container);
  const active = document.activeElement;
  if (controls.length === 0) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const outside = !active || active === container || !container.contains(active);
  if (event.shiftKey && (active === first || outside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || outside)) {
    event.preventDefault();
    first.focus();
  }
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

let rescuing = false;

/**
 * Installs once, for the page's life: when the focused control is taken out of the page (a removed
 * queue row, a button that gives way to its result), the focus goes to the same place in the list it
 * was in (the row that took the removed one's place), else to the nearest part of the page still
 * there, else to the page's heading, never to the document's body, where the next Tab would start
 * again from the top.
 */
export function installFocusRescue(): void {
  if (rescuing || typeof document === "undefined") return;
  rescuing = true;
  document.addEventListener("focusout", (event) => {
    if (event.relatedTarget) return;
    const lost = event.target;
    if (!(lost instanceof HTMLElement)) return;
    const row = lost.closest("li, [role=row]");
    const list = row?.parentElement ?? null;
    const place = list && row ? [...list.children].indexOf(row) : -1;
    const ancestors: HTMLElement[] = [];
    for (let node = lost.parentElement; node && node !== document.body; node = node.parentElement) ancestors.push(node);
    requestAnimationFrame(() => {
      if (lost.isConnected || (document.activeElement && document.activeElement !== document.body)) return;
      if (list?.isConnected && list.children.length > 0) {
        const next = list.children[Math.min(place, list.children.length - 1)];
        const control = tabbables(next)[0];
        // Without scrolling: a row that scrolls itself (the album stage's strip) stays where it rests.
        if (control) return control.focus({ preventScroll: true });
      }
      // Within the page or a panel: the frame around the page (its sidebar) is no place to land.
      const kept = ancestors.find((node) => node.isConnected && !node.querySelector("main") && !node.matches("main") && tabbables(node).length > 0);
      const control = kept ? tabbables(kept)[0] : undefined;
      if (control) control.focus({ preventScroll: true });
      else focusPageStart();
    });
  });
}
