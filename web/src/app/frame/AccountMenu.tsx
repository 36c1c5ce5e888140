// The account button of the frame and its menu: settings, help, updates, administration, the
// keyboard shortcuts and signing out.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { createPortal } from "react-dom";
import { useLocation, useNavigate } from "react-router";
import type { User } from "../../api/types";
import { completeSignOut, signOutQuestion, type SignOutQuestion } from "../../auth/sign_out";
import { ownServerHost } from "../../own/connection";
import { DialogFooter } from "../../ui/blocks";
import { Modal } from "../../ui/Modal";
import { MenuButton } from "../../ui/MenuButton";
import type { MenuItem } from "../../ui/menu_model";
import { openShortcuts } from "./ShortcutsDialog";
import { APP_VERSION } from "../build_settings";

export function useSignOut() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [question, setQuestion] = useState<SignOutQuestion | null>(null);
  const finish = (remove: boolean) => {
    setQuestion(null);
    void completeSignOut(client, (to) => navigate(to), remove);
  };
  const start = async () => {
    const asked = await signOutQuestion();
    if (asked) setQuestion(asked);
    else finish(false);
  };
  const dialog = question && (
    <Modal title={question.title} onClose={() => setQuestion(null)}>
      {question.text && <p>{question.text}</p>}
      {question.detail && <p>{question.detail}</p>}
      {question.stopping.map((line) => <p key={line}>{line}</p>)}
      <DialogFooter>
        {question.choice ? (
          <>
            <button type="button" className="button" onClick={() => finish(true)}>
              Remove them
            </button>
            <button type="button" className="button is-primary" onClick={() => finish(false)}>
              Keep them
            </button>
          </>
        ) : (
          <>
            <button type="button" className="button" onClick={() => setQuestion(null)}>
              Cancel
            </button>
            <button type="button" className="button is-primary" onClick={() => finish(false)}>
              Sign out
            </button>
          </>
        )}
      </DialogFooter>
    </Modal>
  );
  return { start, dialog };
}

export function AccountMenu({ user, own }: { user: User; own: boolean }) {
  const location = useLocation();
  const navigate = useNavigate();
  const signOut = useSignOut();
  const name = user.username || user.email;
  const detail = own ? ownServerHost() : user.email;
  const active =
    location.pathname.startsWith("/settings") || location.pathname.startsWith("/admin") || location.pathname === "/updates";
  const go = (to: string) => () => navigate(to);
  // The same menu as every other: Enter opens it on its first item, the arrows move, Escape and a
  // choice give the focus back to the button.
  const items: MenuItem[] = [
    { label: "Settings", onSelect: go("/settings") },
    { label: "Help", onSelect: go("/settings/help") },
    { label: "Updates", onSelect: go("/updates") },
    ...(user.isAdmin ? [{ label: "Admin", onSelect: go("/admin") }] : []),
    { label: "Keyboard shortcuts", onSelect: openShortcuts },
    { label: "Sign out", separated: true, onSelect: () => void signOut.start() },
  ];

  return (
    <div className="account-menu">
      <MenuButton
        label="Account"
        heading="Account"
        wide
        className={active ? "account-button is-active" : "account-button"}
        footer={`Sonvella ${APP_VERSION}`}
        items={items}
        trigger={
          <>
            <span className="account-initial" aria-hidden="true">
              {(name || "?").charAt(0).toUpperCase()}
            </span>
            <span className="account-names">
              <span className="account-name">{user.username}</span>
              <span className="account-detail">{detail}</span>
            </span>
          </>
        }
      />
      {/* The sidebar is hidden in a small window, and a dialog inside it would go with it. */}
      {signOut.dialog && createPortal(signOut.dialog, document.body)}
    </div>
  );
}
