// The modal dialog: the browser's own <dialog> opened with showModal(), so it is drawn above every
// page whatever their stacking, the page behind is inert, and Tab stays inside. The focus goes to
// the control marked data-autofocus, else the first control, and back to what opened it on closing.
// Escape and a click on the backdrop close it unless locked.
import { useId, useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent, type ReactNode, type SyntheticEvent } from "react";
import { focusLeftWith, keepTabInside, returnFocus, tabbables } from "./focus";

/** Whether a pointer event fell outside the dialog's box, on its backdrop. */
function onBackdrop(dialog: HTMLDialogElement, event: MouseEvent<HTMLDialogElement>): boolean {
  if (event.target !== dialog) return false;
  const box = dialog.getBoundingClientRect();
  return event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
}

/** Opens `dialog` as the page's modal; a page without showModal (tests' documents) just shows it. */
export function showModalDialog(dialog: HTMLDialogElement): void {
  if (dialog.open) return;
  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
}

/** Puts the focus on the dialog's named control, else its first one, unless a child took it already. */
export function focusIntoDialog(dialog: HTMLElement): void {
  const active = document.activeElement;
  if (active && active !== dialog && dialog.contains(active) && !active.matches(".modal-title")) return;
  const named = dialog.querySelector<HTMLElement>("[data-autofocus]");
  (named ?? tabbables(dialog)[0] ?? dialog).focus();
}

/**
 * Opens the dialog on mount, focuses into it, keeps Tab inside, and on unmount closes it (the page behind stops
 * being inert) and gives the focus back to the element that had it at the opening.
 */
export function useModalDialog(dialog: React.RefObject<HTMLDialogElement | null>): void {
  useLayoutEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const opener = document.activeElement;
    showModalDialog(element);
    focusIntoDialog(element);
    const onKey = (event: globalThis.KeyboardEvent) => keepTabInside(element, event);
    element.addEventListener("keydown", onKey);
    return () => {
      element.removeEventListener("keydown", onKey);
      const lost = focusLeftWith(element);
      if (element.open) element.close();
      if (lost) returnFocus(opener);
    };
  }, [dialog]);
}

export function Modal({
  title,
  onClose,
  locked = false,
  wide = false,
  children,
}: {
  title: string;
  onClose: () => void;
  locked?: boolean;
  /** For dialogs with tables or grids: up to 44rem wide. */
  wide?: boolean;
  children: ReactNode;
}) {
  const titleId = useId();
  const dialog = useRef<HTMLDialogElement>(null);
  const pressedOnBackdrop = useRef(false);
  useModalDialog(dialog);

  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    // The dialog's own: no panel behind it closes on the same press, and the browser doesn't close
    // the element under React's feet.
    event.preventDefault();
    event.stopPropagation();
    if (!locked) onClose();
  };
  // Any other way the browser asks to close it (there is no keydown then) goes the same way.
  const onCancel = (event: SyntheticEvent<HTMLDialogElement>) => {
    event.preventDefault();
    if (!locked) onClose();
  };
  return (
    <dialog
      ref={dialog}
      className={wide ? "modal is-wide" : "modal"}
      aria-modal="true"
      aria-labelledby={titleId}
      onKeyDown={onKeyDown}
      onCancel={onCancel}
      onMouseDown={(event) => {
        pressedOnBackdrop.current = !!dialog.current && onBackdrop(dialog.current, event);
      }}
      onClick={(event) => {
        const outside = pressedOnBackdrop.current && !!dialog.current && onBackdrop(dialog.current, event);
        pressedOnBackdrop.current = false;
        if (outside && !locked) onClose();
      }}
    >
      <h2 id={titleId} className="modal-title">
        {title}
      </h2>
      {children}
    </dialog>
  );
}
