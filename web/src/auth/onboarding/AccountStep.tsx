// The first onboarding step: the account is made; the e-mail can still be corrected.
import { useQueryClient } from "@tanstack/react-query";
import { useId, useState } from "react";
import { errorText } from "../../api/client";
import { api } from "../../api/methods";
import { requireUser } from "../../api/user";
import type { User } from "../../api/types";
import { BusyLabel, FormError } from "../../ui/blocks";
import type { StepProps } from "./Onboarding";
import { StepFrame } from "./StepFrame";

export function AccountStep(props: StepProps & { user: User }) {
  const client = useQueryClient();
  const emailId = useId();
  const [email, setEmail] = useState(props.user.email);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <StepFrame
      props={props}
      title="Create account"
      heading="Claim your kestle"
      sub="Your account is made. Fix the email if it has a typo, and a new code goes to it."
    >
      <form
        className="auth-form"
        onSubmit={async (event) => {
          event.preventDefault();
          if (email.trim().toLowerCase() === props.user.email.trim().toLowerCase()) {
            props.next();
            return;
          }
          setBusy(true);
          setError(null);
          try {
            const answer = await api.changeSignupEmail(email.trim());
            client.setQueryData(["me"], requireUser(answer));
            props.next();
          } catch (failure) {
            setError(errorText(failure));
          } finally {
            setBusy(false);
          }
        }}
      >
        <div className="field">
          <label htmlFor={emailId}>Email</label>
          <input id={emailId} type="email" value={email} onChange={(event) => setEmail(event.target.value)} />
        </div>
        <FormError>{error}</FormError>
        <button type="submit" className="button is-primary is-wide" disabled={busy}>
          <BusyLabel busy={busy} idle="Continue" working="Saving" />
        </button>
      </form>
    </StepFrame>
  );
}
