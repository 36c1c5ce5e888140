// Asking for a link to reset a forgotten password.
import { useId, useState } from "react";
import { Link } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { BusyLabel, FormError } from "../ui/blocks";
import { AuthPanel } from "./AuthPanel";

export function ForgotScreen() {
  const emailId = useId();
  const [email, setEmail] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sentTo, setSentTo] = useState<string | null>(null);
  if (sentTo) {
    return (
      <AuthPanel title="Check your email">
        <p>If that account exists, a link is on its way to {sentTo}. It works once and expires in 1 hour.</p>
        <Link className="auth-link" to="/signin">
          Back to sign in
        </Link>
      </AuthPanel>
    );
  }
  return (
    <AuthPanel title="Forgot your password?">
      <p className="auth-note">Enter your email and we will send you a link to reset it.</p>
      <form
        className="auth-form"
        onSubmit={async (event) => {
          event.preventDefault();
          setBusy(true);
          setError(null);
          try {
            await api.forgotPassword(email.trim());
            setSentTo(email.trim());
          } catch (failure) {
            setError(errorText(failure));
          } finally {
            setBusy(false);
          }
        }}
      >
        <div className="field">
          <label htmlFor={emailId}>Email</label>
          <input id={emailId} type="email" autoComplete="email" value={email} onChange={(event) => setEmail(event.target.value)} />
        </div>
        <FormError>{error}</FormError>
        <button type="submit" className="button is-primary is-wide" disabled={busy}>
          <BusyLabel busy={busy} idle="Send reset link" working="Sending" />
        </button>
      </form>
      <Link className="auth-link" to="/signin">
        Back to sign in
      </Link>
    </AuthPanel>
  );
}
