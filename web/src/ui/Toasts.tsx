// The toasts' view: a polite live region at the bottom centre, lifted above the player bar while a
// track is current; an error toast is announced as an alert.
import { useSyncExternalStore } from "react";
import { currentToasts, dismissToast, subscribeToasts } from "../services/toast";

export function Toasts({ aboveBar = false }: { aboveBar?: boolean }) {
  const toasts = useSyncExternalStore(subscribeToasts, currentToasts);
  return (
    <div className={aboveBar ? "toasts is-lifted" : "toasts"} aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast is-${t.tone}`} role={t.tone === "error" ? "alert" : "status"}>
          <span className="toast-text">{t.text}</span>
          {t.action && (
            <button
              type="button"
              className="toast-action"
              onClick={() => {
                dismissToast(t.id);
                t.action!.run();
              }}
            >
              {t.action.label}
            </button>
          )}
          <button type="button" className="toast-dismiss" onClick={() => dismissToast(t.id)}>
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}
