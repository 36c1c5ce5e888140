// A side dialog of the player (queue, lyrics, EQ): a title row with its close button, which takes
// the focus when the panel opens and gives it back to what opened the panel when it closes.
import { X } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { useGiveFocusBack } from "../ui/focus";

export function SidePanel({
  label,
  title,
  closeLabel,
  onClose,
  actions,
  wide = false,
  panelRef,
  children,
}: {
  label: string;
  title: ReactNode;
  closeLabel: string;
  onClose: () => void;
  actions?: ReactNode;
  wide?: boolean;
  panelRef?: React.RefObject<HTMLElement | null>;
  children: ReactNode;
}) {
  const close = useRef<HTMLButtonElement>(null);
  const own = useRef<HTMLElement>(null);
  useEffect(() => close.current?.focus(), []);
  useGiveFocusBack(own);
  return (
    <aside
      className={wide ? "side-panel is-wide" : "side-panel"}
      role="dialog"
      aria-label={label}
      ref={(element) => {
        own.current = element;
        if (panelRef) (panelRef as React.MutableRefObject<HTMLElement | null>).current = element;
      }}
    >
      <header className="side-panel-head">
        <h2 className="side-panel-title">{title}</h2>
        {actions}
        <button type="button" className="icon-button" aria-label={closeLabel} ref={close} onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </header>
      <div className="side-panel-body">{children}</div>
    </aside>
  );
}
