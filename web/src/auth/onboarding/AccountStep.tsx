// The first onboarding step: the account is made; the e-mail can still be corrected.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { api } from "../../api/methods";
import { requireUser } from "../../api/user";
import type { User } from "../../api/types";
import { FormError, SubmitButton } from "../../ui/blocks";
import { EmailField } from "../EmailField";
import { useFormSubmit } from "../form_submit";
import type { StepProps } from "./step_props";
import { StepFrame } from "./StepFrame";

export function AccountStep(props: StepProps & { user: User }) {
  const client = useQueryClient();
  const [email, setEmail] = useState(props.user.email);
  const { busy, error, submit } = useFormSubmit();
  return (
    <StepFrame
      props={props}
      title="Create account"
      heading="Claim your kestle"
      sub="Your account is made. Fix the email if it has a typo, and a new code goes to it."
    >
      <form
        className="auth-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (email.trim().toLowerCase() === props.user.email.trim().toLowerCase()) {
            props.next();
            return;
          }
          void submit(async () => {
            client.setQueryData(["me"], requireUser(await api.changeSignupEmail(email.trim())));
            props.next();
          });
        }}
      >
        <EmailField value={email} onChange={setEmail} />
        <FormError>{error}</FormError>
        <SubmitButton busy={busy} idle="Continue" working="Saving" />
      </form>
    </StepFrame>
  );
}
