// Confirming the e-mail with the 6-digit code, or by the link in another window: the step moves on
// by itself as soon as the address is confirmed.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useId, useRef, useState } from "react";
import { ApiError, errorText } from "../../api/client";
import { api } from "../../api/methods";
import { requireUser } from "../../api/user";
import type { User } from "../../api/types";
import { meQuery } from "../../cache/keys";
import { FormError, SubmitButton } from "../../ui/blocks";
import type { StepProps } from "./step_props";
import { StepFrame } from "./StepFrame";

const CHECK_EVERY_MS = 4000;

export function ConfirmStep(props: StepProps & { user: User }) {
  const client = useQueryClient();
  const codeId = useId();
  const { data: user } = useQuery({ ...meQuery(), refetchInterval: (query) => (query.state.data?.emailConfirmed ? false : CHECK_EVERY_MS) });
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const moved = useRef(false);
  const email = (user ?? props.user).email;

  useEffect(() => {
    if (user?.emailConfirmed && !moved.current) {
      moved.current = true;
      props.next();
    }
  }, [user?.emailConfirmed, props]);

  const submit = async (digits: string) => {
    if (digits.length < 6) {
      setError("Enter the 6 digits from the email.");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const answer = await api.confirmEmailCode(digits);
      client.setQueryData(["me"], requireUser(answer));
    } catch (failure) {
      setError(errorText(failure));
      if (failure instanceof ApiError && failure.code === "code_wrong") setCode("");
    } finally {
      setBusy(false);
    }
  };

  return (
    <StepFrame
      props={props}
      title="Confirm your email"
      heading="Check your email"
      sub={`Enter the 6-digit code sent to ${email}.`}
      corner={
        <button type="button" className="link-button" onClick={props.next}>
          Confirm later
        </button>
      }
    >
      <form
        className="auth-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit(code);
        }}
      >
        <div className="field">
          <label htmlFor={codeId}>Code</label>
          <input
            id={codeId}
            inputMode="numeric"
            autoComplete="one-time-code"
            value={code}
            onChange={(event) => {
              const digits = event.target.value.replace(/\D/g, "").slice(0, 6);
              setCode(digits);
              if (digits.length === 6) void submit(digits);
            }}
          />
        </div>
        <FormError>{error}</FormError>
        {note && <p className="auth-note">{note}</p>}
        <SubmitButton busy={busy} idle="Confirm" working="Checking" />
      </form>
      <p className="auth-small">Or open the link in that email. This page moves on by itself.</p>
      <p className="auth-small">
        No email? Check spam, or{" "}
        <button
          type="button"
          className="link-button"
          onClick={async () => {
            setCode("");
            setError(null);
            try {
              await api.sendConfirmEmail();
              setNote(`A new code is on its way to ${email}.`);
            } catch (failure) {
              setError(errorText(failure));
            }
          }}
        >
          send a new code
        </button>
        .
      </p>
    </StepFrame>
  );
}
