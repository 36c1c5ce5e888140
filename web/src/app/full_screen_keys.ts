// The window's full screen by keys: F11 puts the program's window into full screen or takes it out,
// and an Escape with nothing open to close takes it out. One Escape closes one thing: a menu, a
// dialog, a panel of the player or the album stage open when the key came goes first, and the next
// Escape leaves full screen. A browser keeps both keys for its own full screen; there the window's
// state answers "not full screen" and the keys do nothing here.
import { isFullscreen, setFullscreen } from "../native/plugins";
import { playerTakesEscape } from "../player/panel_escape";

// What Escape closes before the window leaves full screen: menus, dialogs and panels (the player's,
// the album stage, the drive popover), whether or not they are modal.
const CLOSES_ON_ESCAPE = '.menu, .modal, dialog[open], [role="dialog"], [role="menu"], [role="listbox"]';

/** Whether an Escape pressed now is taken by something open on the page (or by the field typed in). */
export function escapeTakenOnPage(target: EventTarget | null): boolean {
  if (playerTakesEscape() || document.querySelector(CLOSES_ON_ESCAPE) !== null) return true;
  // A field with text clears it on Escape.
  const field = target as HTMLInputElement | HTMLTextAreaElement | null;
  return !!field && (field.tagName === "INPUT" || field.tagName === "TEXTAREA") && field.value !== "";
}

/** Follows F11 and Escape for the window's full screen for as long as the page runs. */
export function followFullScreenKeys(): void {
  // Read as the key arrives, before any listener closes what was open.
  let takenOnPage = false;
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Escape") takenOnPage = escapeTakenOnPage(event.target);
    },
    true,
  );
  window.addEventListener("keydown", (event) => {
    if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return;
    if (event.key === "F11") {
      event.preventDefault();
      void isFullscreen().then((on) => setFullscreen(!on));
    } else if (event.key === "Escape" && !event.defaultPrevented && !takenOnPage) {
      void isFullscreen().then((on) => (on ? setFullscreen(false) : undefined));
    }
  });
}
