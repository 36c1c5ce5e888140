// Choosing a new password from an e-mailed link.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Link } from "react-router";
import { ApiError } from "../api/client";
import { api } from "../api/methods";
import { requireUser } from "../api/user";
import { FormError, SubmitButton } from "../ui/blocks";
import { AuthPanel } from "./AuthPanel";
import { useCompleteSignIn } from "./complete_sign_in";
import { passwordChecks } from "./flow";
import { useFormSubmit } from "./form_submit";
import { useLinkToken } from "./link_token";
import { PasswordPair } from "./PasswordPair";
import { resetUserState } from "./sign_out";

function BrokenLink() {
  return (
    <AuthPanel title="This link does not work">
      <p>It is incomplete, already used, or expired.</p>
      <Link className="auth-link" to="/forgot">
        Get a new link
      </Link>
    </AuthPanel>
  );
}

export function ResetScreen() {
  const token = useLinkToken();
  const client = useQueryClient();
  const completeSignIn = useCompleteSignIn();
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [tried, setTried] = useState(false);
  const { busy, error, submit } = useFormSubmit();
  const [broken, setBroken] = useState(false);
  if (!token || broken) return <BrokenLink />;
  return (
    <AuthPanel title="Choose a new password">
      <p className="auth-note">This signs out every device. Substreamer and other apps will need a new app password from Settings.</p>
      <form
        className="auth-form"
        onSubmit={(event) => {
          event.preventDefault();
          setTried(true);
          const checks = passwordChecks(password, confirmation);
          if (!checks.long || !checks.match) return;
          void submit(
            async () => {
              const answer = await api.resetPassword(token, password);
              resetUserState();
              client.clear();
              completeSignIn(requireUser(answer));
            },
            (failure) => {
              const broken = failure instanceof ApiError && failure.code === "reset_invalid";
              if (broken) setBroken(true);
              return broken;
            },
          );
        }}
      >
        <PasswordPair
          password={password}
          confirmation={confirmation}
          onPassword={setPassword}
          onConfirmation={setConfirmation}
          tried={tried}
        />
        <FormError>{error}</FormError>
        <SubmitButton busy={busy} idle="Save and sign in" working="Saving" />
      </form>
    </AuthPanel>
  );
}
