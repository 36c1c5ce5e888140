// A button with a more symbol that opens its dropdown menu, placed below or above the button so it
// stays inside the window; outside presses, resizes and outside scrolls close it. Choosing an item,
// Escape and Tab give the focus back to the button.
import { MoreHorizontal } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { MenuItems } from "./MenuItems";
import { estimatedMenuHeight, MENU_WIDTH, placeDropdown, type MenuItem, type MenuPlacement } from "./menu_model";

export interface MenuButtonProps {
  label: string;
  items: readonly MenuItem[];
  /** Drawn instead of the more symbol. */
  trigger?: ReactNode;
  /** Opens from the button's left edge; the label is then the trigger's own. */
  wide?: boolean;
  /** A title line above the items. */
  heading?: string;
  footer?: string;
  onOpen?: () => void;
  className?: string;
}

/**
 * Where a floating menu is drawn: inside the modal dialog its button sits in (a dialog is in the
 * page's top layer and keeps the rest inert), else in the body.
 */
export function menuLayer(anchor: Element | null): Element {
  return anchor?.closest("dialog[open]") ?? document.body;
}

export function MenuButton({ label, items, trigger, wide = false, heading, footer, onOpen, className }: MenuButtonProps) {
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const open = placement !== null;

  const close = (refocus: boolean) => {
    setPlacement(null);
    if (refocus) button.current?.focus();
  };

  const toggle = () => {
    if (open) return close(false);
    const box = button.current?.getBoundingClientRect();
    if (!box) return;
    onOpen?.();
    const height = estimatedMenuHeight(items) + (footer ? 28 : 0) + (heading ? 28 : 0);
    setPlacement(placeDropdown(box, height, { width: window.innerWidth, height: window.innerHeight }, wide));
  };

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (menu.current?.contains(target) || button.current?.contains(target));
    const onPointer = (event: PointerEvent) => {
      if (!inside(event.target)) close(false);
    };
    const onScroll = (event: Event) => {
      if (!inside(event.target)) close(false);
    };
    const onResize = () => close(false);
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open]);

  useLayoutEffect(() => {
    if (!open || !menu.current || !placement?.upward) return;
    menu.current.style.top = `${placement.top - menu.current.offsetHeight}px`;
  }, [open, placement]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className={className ?? (trigger ? "button" : "icon-button")}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={wide ? undefined : label}
        title={wide ? undefined : label}
        onClick={(event) => {
          event.stopPropagation();
          event.preventDefault();
          toggle();
        }}
      >
        {trigger ?? <MoreHorizontal size={18} aria-hidden="true" />}
      </button>
      {open &&
        createPortal(
          <div
            ref={menu}
            className="menu floating-menu"
            role="menu"
            aria-label={label}
            style={{ left: placement.left, top: placement.top, width: MENU_WIDTH, maxHeight: placement.maxHeight }}
            onClick={(event) => event.stopPropagation()}
          >
            {heading && (
              <div className="menu-title" aria-hidden="true">
                {heading}
              </div>
            )}
            <MenuItems items={items} onPick={() => close(true)} onClose={() => close(true)} />
            {footer && <p className="menu-footer">{footer}</p>}
          </div>,
          menuLayer(button.current),
        )}
    </>
  );
}
