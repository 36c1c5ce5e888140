// The keyboard shortcuts, listed where a keyboard or screen-reader user finds them: the account
// menu's "Keyboard shortcuts", or the ? key anywhere outside a field.
import { useEffect } from "react";
import { keyBelongsToFocus } from "../../player/keys";
import { DialogFooter } from "../../ui/blocks";
import { dialogStore } from "../../ui/dialog_store";
import { Modal } from "../../ui/Modal";
import { usesCommandKey } from "../../services/platform";

const shortcuts = dialogStore<true>();

export const openShortcuts = () => shortcuts.open(true);

/** The keys and what they do, in the words of their buttons' tips. */
export function shortcutList(commandKey: boolean): { keys: string; does: string }[] {
  return [
    { keys: "Space", does: "Play or pause" },
    { keys: "Left arrow", does: "Back 10 seconds" },
    { keys: "Right arrow", does: "Forward 10 seconds" },
    { keys: "Shift+Left arrow", does: "Previous track" },
    { keys: "Shift+Right arrow", does: "Next track" },
    { keys: "F", does: "Open or close the full player" },
    { keys: "Escape", does: "Close the open panel, menu or dialog" },
    { keys: commandKey ? "⌘[" : "Alt+Left arrow", does: "Back to the previous page" },
    { keys: commandKey ? "⌘]" : "Alt+Right arrow", does: "Forward" },
    { keys: "Shift+F10", does: "The menu of the focused row" },
    { keys: "?", does: "This list" },
  ];
}

export function ShortcutsHost() {
  const open = shortcuts.use();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "?" || event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
      if (keyBelongsToFocus(event)) return;
      event.preventDefault();
      openShortcuts();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  if (!open) return null;
  return (
    <Modal title="Keyboard shortcuts" onClose={shortcuts.close}>
      <p className="muted">The playback keys work while something plays, outside text fields.</p>
      <dl className="shortcut-list">
        {shortcutList(usesCommandKey()).map((entry) => (
          <div key={entry.keys} className="shortcut-row">
            <dt>
              <kbd>{entry.keys}</kbd>
            </dt>
            <dd>{entry.does}</dd>
          </div>
        ))}
      </dl>
      <DialogFooter>
        <button type="button" className="button is-primary" onClick={shortcuts.close}>
          Done
        </button>
      </DialogFooter>
    </Modal>
  );
}
