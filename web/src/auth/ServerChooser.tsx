// Which server to sign in to: the built-in service, another address of it, or the user's own
// Subsonic or Jellyfin server.
import { useQuery } from "@tanstack/react-query";
import { useId, useState } from "react";
import { desktopInfoQuery } from "../cache/keys";
import { commandErrorText, setServer } from "../native/commands";
import { checkServerAddress, isLocalHttps, withoutScheme } from "../own/address";
import { findServer } from "../own/adapter";
import { BUILTIN_SERVICE_HOST } from "../app/build_settings";
import { pageLoad } from "../services/page_load";
import { BusyLabel, FormError } from "../ui/blocks";

export interface FoundOwnServer {
  kind: "subsonic" | "jellyfin";
  server: string;
}

const HOME_CERTIFICATE_HINT = " A server at home with no certificate may need http:// before its address.";

export function ServerChooser({ onOwnServer }: { onOwnServer: (found: FoundOwnServer) => void }) {
  const fieldId = useId();
  const { data: info } = useQuery(desktopInfoQuery());
  const [open, setOpen] = useState(false);
  const [address, setAddress] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!info) return null;

  const useBuiltIn = async () => {
    setError(null);
    try {
      await setServer(null);
      pageLoad.loadRootAfresh();
    } catch (failure) {
      setError(commandErrorText(failure));
    }
  };

  if (!open) {
    return (
      <div className="server-chooser">
        <p>
          Signing in to {withoutScheme(info.server)}.{" "}
          {info.ownServer ? (
            <button type="button" className="link-button" onClick={useBuiltIn}>
              Use {BUILTIN_SERVICE_HOST}
            </button>
          ) : (
            <button type="button" className="link-button" onClick={() => setOpen(true)}>
              Use your own server
            </button>
          )}
        </p>
        <FormError>{error}</FormError>
      </div>
    );
  }

  return (
    <form
      className="server-chooser is-open"
      onSubmit={async (event) => {
        event.preventDefault();
        setError(null);
        const checked = checkServerAddress(address, false);
        if (!checked.ok) {
          setError(checked.error);
          return;
        }
        setBusy(true);
        try {
          const found = await findServer(checked.url);
          if (found.kind === "sonvella") {
            try {
              await setServer(found.server);
              pageLoad.loadRootAfresh();
            } catch (failure) {
              setError(commandErrorText(failure));
            }
          } else {
            onOwnServer({ kind: found.kind, server: found.server });
          }
        } catch (failure) {
          const text = commandErrorText(failure);
          setError(text.startsWith("Can't reach") && isLocalHttps(checked.url) ? text + HOME_CERTIFICATE_HINT : text);
        } finally {
          setBusy(false);
        }
      }}
    >
      <div className="field">
        <label htmlFor={fieldId}>Your server</label>
        <input
          id={fieldId}
          value={address}
          placeholder="music.example.com"
          autoComplete="url"
          onChange={(event) => setAddress(event.target.value)}
        />
        <p className="field-note">Sonvella, Navidrome, Jellyfin or another Subsonic server.</p>
      </div>
      <FormError>{error}</FormError>
      <div className="form-actions">
        <button type="button" className="button" onClick={() => setOpen(false)}>
          Cancel
        </button>
        <button type="submit" className="button is-primary" disabled={busy || address.trim() === ""}>
          <BusyLabel busy={busy} idle="Use this server" working="Checking…" />
        </button>
      </div>
    </form>
  );
}
