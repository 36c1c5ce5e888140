// A free account for discovery: a wishlist, followed artists and owned albums, no storage.
import { useState } from "react";
import { Link, useNavigate } from "react-router";
import { api } from "../api/methods";
import { requireUser } from "../api/user";
import type { AuthStatus } from "../api/types";
import { toast } from "../services/toast";
import { FormError, SubmitButton } from "../ui/blocks";
import { AuthPanel } from "./AuthPanel";
import { useCompleteSignIn } from "./complete_sign_in";
import { EmailField } from "./EmailField";
import { useFormSubmit } from "./form_submit";
import { passwordChecks } from "./flow";
import { PasswordPair } from "./PasswordPair";
import { termsLinks } from "./SignUpForm";

export function FreeAccountScreen({ status }: { status: AuthStatus }) {
  const navigate = useNavigate();
  const completeSignIn = useCompleteSignIn();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [tried, setTried] = useState(false);
  const { busy, error, submit } = useFormSubmit();
  return (
    <AuthPanel title="Create a free account">
      <p className="auth-note">Keep a wishlist, follow artists and list the albums you own. Free, no card.</p>
      <form
        className="auth-form"
        onSubmit={(event) => {
          event.preventDefault();
          setTried(true);
          const checks = passwordChecks(password, confirmation);
          if (!checks.long || !checks.match) return;
          void submit(async () => {
            const address = email.trim();
            completeSignIn(requireUser(await api.join(address, password)));
            navigate("/search", { replace: true });
            toast(`Check ${address} for a link to confirm`);
          });
        }}
      >
        <EmailField value={email} onChange={setEmail} />
        <PasswordPair
          label="Password"
          password={password}
          confirmation={confirmation}
          onPassword={setPassword}
          onConfirmation={setConfirmation}
          tried={tried}
        />
        <FormError>{error}</FormError>
        <SubmitButton busy={busy} idle="Create account" working="Creating account" />
        {status.termsUrl && termsLinks(status.termsUrl, "By creating an account, you agree to the ")}
      </form>
      <p className="auth-small">
        Have an account? <Link to="/signin">Sign in</Link>
      </p>
    </AuthPanel>
  );
}
