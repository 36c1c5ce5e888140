// The page-wide playback keys and the rule that decides when a key belongs to what has focus
// (typing in a field, pressing a button, moving a slider) rather than to playback.

/**
 * True when the key press is the focused element's own: editable text, a control's Space, a menu.
 * A panel with keys of its own passes itself as `within`, so that the dialog it is doesn't count.
 */
export function keyBelongsToFocus(event: Pick<KeyboardEvent, "key" | "target">, within?: Element): boolean {
  const target = event.target as HTMLElement | null;
  if (!target || typeof target.closest !== "function") return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  const space = event.key === " ";
  // The arrows are a radio group's and a tab list's own keys: they move the choice.
  const arrow = event.key.startsWith("Arrow");
  if (tag === "INPUT") {
    const type = (target as HTMLInputElement).type;
    if (type === "range") return event.key !== " ";
    if (type === "radio") return space || arrow;
    if (["checkbox", "button", "submit"].includes(type)) return space;
    return true;
  }
  const role = target.getAttribute("role");
  if ((role === "radio" || role === "tab") && (space || arrow)) return true;
  if (space && (tag === "BUTTON" || tag === "A" || role === "button")) return true;
  const container = target.closest('[role="menu"], [role="listbox"], [role="dialog"], dialog');
  return !!container && !(within && container.contains(within));
}

export interface PlaybackKeyActions {
  toggle(): void;
  seekBy(seconds: number): void;
  prev(): void;
  next(): void;
}

/** The playback action of a key press, run when it is one; answers whether it was handled. */
export function playbackKey(event: KeyboardEvent, actions: PlaybackKeyActions): boolean {
  if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return false;
  if (keyBelongsToFocus(event)) return false;
  switch (event.key) {
    case " ":
      actions.toggle();
      return true;
    case "ArrowLeft":
      if (event.shiftKey) actions.prev();
      else actions.seekBy(-10);
      return true;
    case "ArrowRight":
      if (event.shiftKey) actions.next();
      else actions.seekBy(10);
      return true;
    default:
      return false;
  }
}
