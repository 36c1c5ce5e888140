// Signing in to the user's own Jellyfin, Navidrome or other Subsonic server.
import { useId, useState } from "react";
import { withoutScheme } from "../own/address";
import { signInOwn } from "../own/adapter";
import { FormError, SubmitButton } from "../ui/blocks";
import { useFormSubmit } from "./form_submit";
import { PasswordField } from "./PasswordPair";
import type { FoundOwnServer } from "./ServerChooser";

export function OwnSignInPanel({ found, onLeave }: { found: FoundOwnServer; onLeave: () => void }) {
  const userId = useId();
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const { busy, error, submit } = useFormSubmit();
  return (
    <main className="auth">
      <div className="auth-panel">
        <h1 className="auth-title">Your server</h1>
        <p className="auth-host">{withoutScheme(found.server)}</p>
        <p className="auth-note">
          {found.kind === "jellyfin" ? "Sign in with your Jellyfin account." : "Sign in with your Navidrome or Subsonic account."}
        </p>
        <form
          className="auth-form"
          aria-label="Sign in to your server"
          onSubmit={(event) => {
            event.preventDefault();
            // The page loads afresh once signed in; a refusal is the program's sentence.
            void submit(() => signInOwn(found.kind, found.server, username, password));
          }}
        >
          <div className="field">
            <label htmlFor={userId}>Username</label>
            <input id={userId} value={username} autoComplete="username" onChange={(event) => setUsername(event.target.value)} />
          </div>
          <PasswordField label="Password" value={password} onChange={setPassword} autoComplete="current-password" />
          <FormError>{error}</FormError>
          <SubmitButton busy={busy} idle="Sign in" working="Signing in" />
        </form>
        <button type="button" className="link-button" onClick={onLeave}>
          Use another server
        </button>
      </div>
    </main>
  );
}
