// Asking for a link to reset a forgotten password.
import { useState } from "react";
import { Link } from "react-router";
import { api } from "../api/methods";
import { FormError, SubmitButton } from "../ui/blocks";
import { AuthPanel } from "./AuthPanel";
import { EmailField } from "./EmailField";
import { useFormSubmit } from "./form_submit";

export function ForgotScreen() {
  const [email, setEmail] = useState("");
  const { busy, error, submit } = useFormSubmit();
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
        onSubmit={(event) => {
          event.preventDefault();
          void submit(async () => {
            await api.forgotPassword(email.trim());
            setSentTo(email.trim());
          });
        }}
      >
        <EmailField value={email} onChange={setEmail} />
        <FormError>{error}</FormError>
        <SubmitButton busy={busy} idle="Send reset link" working="Sending" />
      </form>
      <Link className="auth-link" to="/signin">
        Back to sign in
      </Link>
    </AuthPanel>
  );
}
