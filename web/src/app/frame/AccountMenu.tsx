// The account button of the frame and its menu: settings, help, updates, administration and
// signing out.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import type { User } from "../../api/types";
import { completeSignOut, signOutQuestion, type SignOutQuestion } from "../../auth/sign_out";
import { ownServerHost } from "../../own/connection";
import { DialogFooter } from "../../ui/blocks";
import { Modal } from "../../ui/Modal";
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
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const signOut = useSignOut();
  const name = user.username || user.email;
  const detail = own ? ownServerHost() : user.email;
  const active =
    location.pathname.startsWith("/settings") || location.pathname.startsWith("/admin") || location.pathname === "/updates";

  useEffect(() => setOpen(false), [location.key]);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div className="account-menu" ref={box}>
      <button
        type="button"
        className={active ? "account-button is-active" : "account-button"}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <span className="account-initial" aria-hidden="true">
          {(name || "?").charAt(0).toUpperCase()}
        </span>
        <span className="account-names">
          <span className="account-name">{user.username}</span>
          <span className="account-detail">{detail}</span>
        </span>
      </button>
      {open && (
        <div className="menu" role="menu" aria-label="Account">
          <div className="menu-title">Account</div>
          <Link role="menuitem" className="menu-item" to="/settings">
            Settings
          </Link>
          <Link role="menuitem" className="menu-item" to="/settings/help">
            Help
          </Link>
          <Link role="menuitem" className="menu-item" to="/updates">
            Updates
          </Link>
          {user.isAdmin && (
            <Link role="menuitem" className="menu-item" to="/admin">
              Admin
            </Link>
          )}
          <div className="menu-separator" role="separator" />
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => {
              setOpen(false);
              void signOut.start();
            }}
          >
            Sign out
          </button>
          <div className="menu-footer">Sonvella {APP_VERSION}</div>
        </div>
      )}
      {signOut.dialog}
    </div>
  );
}
