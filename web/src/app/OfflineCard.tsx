// What the page shows when the service can't be reached at start: which server, what to try, and
// the reason in the program's words.
import { useQuery } from "@tanstack/react-query";
import { ApiError, OFFLINE_PREFIX } from "../api/client";
import { api } from "../api/methods";
import { desktopInfoQuery } from "../cache/keys";
import { setServer } from "../native/commands";
import { withoutScheme } from "../own/address";
import { pageLoad } from "../services/page_load";
import { BUILTIN_SERVICE_HOST } from "./build_settings";
import { EarlierRunCard } from "./EarlierRunCard";
import { FullWindowPanel } from "./FullWindowPanel";

/** The reason behind an offline answer, without the sentence the card already says. */
export function offlineReason(error: unknown): string {
  const message = error instanceof Error ? error.message : "";
  return (message.startsWith(OFFLINE_PREFIX) ? message.slice(OFFLINE_PREFIX.length) : message).trim();
}

export function OfflineCard({ error, onRetry }: { error: ApiError; onRetry: () => void }) {
  const { data: info } = useQuery(desktopInfoQuery());
  const server = info?.server ? withoutScheme(info.server) : "your server";
  const reason = offlineReason(error);
  const signedIn = Boolean(info?.signedIn);
  // A 403 here is the program refusing this tab's session (it was started again since the tab
  // opened): the service is fine, and neither trying again nor signing out can help this tab.
  if (error.status === 403) return <EarlierRunCard />;
  return (
    <FullWindowPanel>
      <div className="offline-card" role="alert">
        <h2 className="offline-card-title">Can't reach {server}.</h2>
        <p>
          {signedIn
            ? "Check your connection and try again. If the server has moved or is gone, sign out to choose another. Signing out removes the albums kept offline on this computer."
            : "Check your connection and try again."}
        </p>
        {reason && <p className="offline-card-reason">{reason}</p>}
        <div className="offline-card-actions">
          <button type="button" className="button is-primary" onClick={onRetry}>
            Try again
          </button>
          {signedIn && (
            <button
              type="button"
              className="button"
              onClick={async () => {
                try {
                  await api.signout();
                } catch {
                  // Signing out here goes on whatever the service said.
                }
                pageLoad.loadRootAfresh();
              }}
            >
              Sign out
            </button>
          )}
          {!signedIn && info?.ownServer && (
            <button
              type="button"
              className="button"
              onClick={async () => {
                try {
                  await setServer(null);
                } finally {
                  pageLoad.loadRootAfresh();
                }
              }}
            >
              Use {BUILTIN_SERVICE_HOST}
            </button>
          )}
        </div>
      </div>
    </FullWindowPanel>
  );
}
