// The host of the page's context menu: suppresses the browser's own menu outside editable text,
// offers "Copy" for selected text, and draws the menu views open at the pointer, inside the window.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { focusLeftWith, returnFocus } from "./focus";
import { menuLayer } from "./MenuButton";
import { anchorMoved, closeContextMenu, contextMenuState, openContextMenu, subscribeContextMenu } from "./context_menu";
import { MenuItems } from "./MenuItems";
import { MENU_WIDTH, offersSelectedText, placeAtPointer } from "./menu_model";

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable=''], [contenteditable='true']") !== null;
}

export function ContextMenuHost() {
  const menu = useSyncExternalStore(subscribeContextMenu, contextMenuState);
  const box = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  // The list grows in place (an entry that needed the program's answer); a fresh copy per redraw
  // lets the rows update while the one the keys moved to keeps the focus.
  const items = useMemo(() => (menu ? [...menu.items] : []), [menu]);
  // What had the focus when the menu opened (the row Shift+F10 was pressed on): choosing an item or
  // Escape gives it back there; a click elsewhere keeps the focus it gave.
  const opener = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (menu) opener.current = document.activeElement;
  }, [menu?.opening]);
  const closeAndGiveBack = () => {
    const lost = focusLeftWith(box.current);
    closeContextMenu();
    if (lost && opener.current && opener.current !== document.body) returnFocus(opener.current);
  };

  useEffect(() => {
    let selectedAtPress = "";
    const onPress = (event: MouseEvent) => {
      if (event.button === 2 || (event.button === 0 && event.ctrlKey)) selectedAtPress = String(window.getSelection() ?? "");
    };
    const onContextMenu = (event: MouseEvent) => {
      if (event.defaultPrevented || isEditable(event.target)) return;
      if (box.current?.contains(event.target as Node)) return event.preventDefault();
      event.preventDefault();
      const text = String(window.getSelection() ?? "");
      if (offersSelectedText(text, selectedAtPress)) {
        openContextMenu(event, "Selected text", [
          { label: "Copy", onSelect: () => void navigator.clipboard?.writeText(text).catch(() => {}) },
        ]);
      }
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("contextmenu", onContextMenu);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("contextmenu", onContextMenu);
    };
  }, []);

  useEffect(() => {
    if (!menu) return;
    const outside = (event: Event) => !(event.target instanceof Node && box.current?.contains(event.target));
    const onPointer = (event: PointerEvent) => outside(event) && closeContextMenu();
    const onScroll = (event: Event) => outside(event) && closeContextMenu();
    const onClose = () => closeContextMenu();
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onClose);
    window.addEventListener("blur", onClose);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("blur", onClose);
    };
  }, [menu]);

  // A menu stays on what it was opened on: when that moves or goes (the list was drawn again), the
  // menu closes rather than stand over something else while its entries still act on the first.
  useEffect(() => {
    const anchor = menu?.anchor;
    if (!anchor) return;
    let frame = requestAnimationFrame(function check() {
      if (anchorMoved(anchor)) closeContextMenu();
      else frame = requestAnimationFrame(check);
    });
    return () => cancelAnimationFrame(frame);
  }, [menu?.anchor]);

  // Measured before it shows, then moved to stay inside the window.
  useLayoutEffect(() => {
    if (!menu || !box.current) return setPosition(null);
    const size = { width: box.current.offsetWidth || MENU_WIDTH, height: box.current.offsetHeight };
    setPosition(placeAtPointer(menu.x, menu.y, size, { width: window.innerWidth, height: window.innerHeight }));
  }, [menu]);

  if (!menu) return null;
  return createPortal(
    <div
      ref={box}
      className="menu floating-menu"
      role="menu"
      aria-label={menu.label}
      style={{
        left: position?.left ?? menu.x,
        top: position?.top ?? menu.y,
        width: MENU_WIDTH,
        maxHeight: window.innerHeight - 16,
        opacity: position ? 1 : 0,
      }}
    >
      <MenuItems key={menu.opening} items={items} onPick={closeAndGiveBack} onClose={closeAndGiveBack} />
    </div>,
    menuLayer(menu.anchor?.element ?? null),
  );
}
