// The toasts' view at the bottom centre, lifted above the player bar while a track is current: each
// toast's text is a polite live region (an error's an alert), without its buttons' names.
import { useSyncExternalStore } from "react";
import { currentToasts, dismissToast, subscribeToasts } from "../services/toast";

export function Toasts({ aboveBar = false }: { aboveBar?: boolean }) {
  const toasts = useSyncExternalStore(subscribeToasts, currentToasts);
  return (
    <div className={aboveBar ? "toasts is-lifted" : "toasts"}>
      {toasts.map((t) => (
        <div key={t.id} className={`toast is-${t.tone}`}>
          {/* Only the words are live: the buttons beside them are not read out with them. */}
          <span className="toast-text" role={t.tone === "error" ? "alert" : "status"}>
            {t.text}
          </span>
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
