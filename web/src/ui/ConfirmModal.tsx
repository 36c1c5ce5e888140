// A dialog that asks before an action: its text, the action's error, Cancel and the action itself.
// It stays open and locked while the action runs, so a second click or Escape can't interrupt it.
import type { ReactNode } from "react";
import { BusyLabel, DialogFooter, FormError } from "./blocks";
import { Modal } from "./Modal";

export function ConfirmModal({
  title,
  action,
  working,
  tone = "danger",
  pending,
  error,
  disabled = false,
  onConfirm,
  onClose,
  children,
}: {
  title: string;
  /** The action button's text. */
  action: string;
  /** The button's text while the action runs; without it the button keeps `action`. */
  working?: string;
  /** "danger" for what can't be undone, "primary" for other changes. */
  tone?: "danger" | "primary";
  pending: boolean;
  error?: ReactNode;
  disabled?: boolean;
  onConfirm: () => void;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Modal title={title} onClose={onClose} locked={pending}>
      {children}
      <FormError>{error}</FormError>
      <DialogFooter>
        <button type="button" className="button" onClick={onClose} disabled={pending}>
          Cancel
        </button>
        <button type="button" className={`button is-${tone}`} disabled={disabled || pending} onClick={onConfirm}>
          {working === undefined ? action : <BusyLabel busy={pending} idle={action} working={working} />}
        </button>
      </DialogFooter>
    </Modal>
  );
}
