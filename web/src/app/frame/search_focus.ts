// Browse asks for the search field: the library search page's own field when it is shown, else
// the frame's search box (a visitor's search page has no field of its own).
import { useEffect, useRef, type RefObject } from "react";

const FOCUS_SEARCH = "sonvella:focus-search";

export function askForSearchFocus(): void {
  window.dispatchEvent(new Event(FOCUS_SEARCH));
}

/**
 * Focuses the field when Browse asks. A fallback field (the frame's box) only takes the focus when
 * no page field is shown; a page that mounts after the click focuses its own field as it opens.
 */
export function useSearchFocusRequests(field: RefObject<HTMLInputElement | null>, fallback = false): void {
  const latest = useRef(field);
  latest.current = field;
  useEffect(() => {
    const focus = () => {
      if (fallback && document.querySelector("[data-page-search]")) return;
      latest.current.current?.focus();
    };
    window.addEventListener(FOCUS_SEARCH, focus);
    return () => window.removeEventListener(FOCUS_SEARCH, focus);
  }, [fallback]);
}
