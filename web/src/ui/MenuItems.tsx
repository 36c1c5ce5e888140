// Draws a list of menu items with the keyboard rules every menu shares: the first enabled item
// takes the focus as the menu opens, Up/Down wrap over enabled items, Home/End jump, Escape and
// Tab close.
import { Check } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { nextFocus, type MenuItem } from "./menu_model";

export function MenuItems({ items, onPick, onClose }: { items: readonly MenuItem[]; onPick: () => void; onClose?: () => void }) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const list = useRef<HTMLDivElement>(null);
  const opened = useRef(false);
  // Pages build their item lists afresh on every render (a background refresh re-reads an album
  // every few seconds): rows keep their identity by label, so the focused one stays focused. Only
  // opening, or losing the focused row, puts the focus on the first enabled item.
  useEffect(() => {
    const focusInside = list.current?.contains(document.activeElement) ?? false;
    if (opened.current && (focusInside || document.activeElement !== document.body)) return;
    opened.current = true;
    const first = items.findIndex((item) => !item.disabled);
    if (first >= 0) buttons.current[first]?.focus();
  }, [items]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape" || event.key === "Tab") {
      event.preventDefault();
      (onClose ?? onPick)();
      return;
    }
    const current = buttons.current.findIndex((button) => button === document.activeElement);
    const target = nextFocus(items, current, event.key);
    if (target === undefined) return;
    event.preventDefault();
    buttons.current[target]?.focus();
  };

  return (
    <div role="none" ref={list} onKeyDown={onKeyDown}>
      {items.map((item, index) => (
        <div key={item.label} role="none">
          {item.separated && index > 0 && <div className="menu-separator" role="separator" />}
          <button
            type="button"
            ref={(element) => {
              buttons.current[index] = element;
            }}
            role={item.checked === undefined ? "menuitem" : "menuitemradio"}
            aria-checked={item.checked === undefined ? undefined : item.checked}
            className={item.danger ? "menu-item menu-row is-danger" : "menu-item menu-row"}
            disabled={item.disabled}
            tabIndex={-1}
            onClick={(event) => {
              event.preventDefault();
              event.stopPropagation();
              onPick();
              item.onSelect();
            }}
          >
            {item.checked !== undefined && (
              <span className="menu-check" aria-hidden="true">
                {item.checked ? <Check size={14} /> : null}
              </span>
            )}
            {item.icon && <span className="menu-icon" aria-hidden="true">{item.icon}</span>}
            <span>{item.label}</span>
          </button>
        </div>
      ))}
    </div>
  );
}
