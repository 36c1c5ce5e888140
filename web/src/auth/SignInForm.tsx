// Signing in with an e-mail address or user name and a password.
import { useId, useState } from "react";
import { Link } from "react-router";
import { api } from "../api/methods";
import { requireUser } from "../api/user";
import { FormError, SubmitButton } from "../ui/blocks";
import { useCompleteSignIn } from "./complete_sign_in";
import { useFormSubmit } from "./form_submit";
import { PasswordField } from "./PasswordPair";

export function SignInForm({ login: initialLogin = "", note }: { login?: string; note?: string | null }) {
  const loginId = useId();
  const completeSignIn = useCompleteSignIn();
  const [login, setLogin] = useState(initialLogin);
  const [password, setPassword] = useState("");
  const { busy, error, submit } = useFormSubmit();
  return (
    <form
      className="auth-form"
      aria-label="Sign in"
      onSubmit={(event) => {
        event.preventDefault();
        void submit(async () => completeSignIn(requireUser(await api.signin(login, password))));
      }}
    >
      {note && <p className="auth-note">{note}</p>}
      <div className="field">
        <label htmlFor={loginId}>Email or username</label>
        <input id={loginId} value={login} autoComplete="username" autoFocus onChange={(event) => setLogin(event.target.value)} />
      </div>
      <PasswordField label="Password" value={password} onChange={setPassword} autoComplete="current-password" />
      <FormError>{error}</FormError>
      <SubmitButton busy={busy} idle="Sign in" working="Signing in" />
      <Link className="auth-link" to="/forgot">
        Forgot password?
      </Link>
    </form>
  );
}
