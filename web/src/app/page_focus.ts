// A change of page moves the focus to the new page's heading, as a screen reader expects of a
// single-page application: it reads the heading, and Tab goes on from the top of the page instead
// of from a sidebar link or the document's start.
import { useEffect, useRef } from "react";
import { focusPageStart } from "../ui/focus";

const WAIT_FOR_HEADING_MS = 5000;

/**
 * Whether the focus may be moved: not out of a field the user types in (the search box navigates as
 * it is typed), a dialog, or the new page itself, which already put it where it wants.
 */
export function focusMayMove(active: Element | null): boolean {
  if (!active || active === document.body) return true;
  // Where a lost focus was put for the meantime: the main region, or the last page's heading.
  if (active.matches("main, main h1[tabindex='-1'], main h2[tabindex='-1']")) return true;
  if (active.closest("input, textarea, select, [contenteditable='true'], dialog[open], [role='dialog'], main")) return false;
  return true;
}

/** Follows `pathname`: after each change but the first, focuses the page's heading once it is drawn. */
export function useFocusOnPageChange(pathname: string): void {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    // Pages load in chunks and draw their heading when their data is in: wait for it a little.
    const until = performance.now() + WAIT_FOR_HEADING_MS;
    let frame = requestAnimationFrame(function look() {
      if (!focusMayMove(document.activeElement)) return;
      // A page titled by an h2 (an album) counts as drawn once it has stopped loading.
      const drawn =
        document.querySelector("main h1") !== null ||
        (document.querySelector("main h2") !== null && document.querySelector("main .page-loading") === null);
      if (drawn || performance.now() > until) focusPageStart();
      else frame = requestAnimationFrame(look);
    });
    return () => cancelAnimationFrame(frame);
  }, [pathname]);
}
