// Picking the web address ("handle" + the service's domain), checked for availability as typed.
import { useQueryClient } from "@tanstack/react-query";
import { Info } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { errorText } from "../../api/client";
import { api } from "../../api/methods";
import { requireUser } from "../../api/user";
import type { User } from "../../api/types";
import { FormError, SubmitButton } from "../../ui/blocks";
import { handleFromText } from "../flow";
import { useFormSubmit } from "../form_submit";
import type { StepProps } from "./step_props";
import { StepFrame } from "./StepFrame";

const CHECK_AFTER_MS = 300;

type Availability =
  | { handle: string; state: "checking" | "available" | "taken" | "invalid" }
  | { handle: string; state: "failed"; message: string }
  | null;

/** The hint under the field for a handle and what is known of it. */
export function handleHint(handle: string, current: string, domain: string, known: Availability): string {
  const address = `${handle}.${domain}`;
  if (handle === "") return "Use 3 to 40 letters, numbers or hyphens.";
  if (handle.length < 3) return "At least 3 characters.";
  if (handle.endsWith("-")) return "It can’t end with a hyphen.";
  if (handle === current) return `Filled in from your email. ${address} is yours.`;
  if (!known || known.handle !== handle || known.state === "checking") return "Checking…";
  if (known.state === "failed") return known.message;
  if (known.state === "invalid") return "Use 3 to 40 lowercase letters, numbers or hyphens.";
  if (known.state === "taken") return `${address} is taken.`;
  return `${address} is available.`;
}

export function AddressStep(props: StepProps & { user: User; domain: string }) {
  const client = useQueryClient();
  const fieldId = useId();
  const current = props.user.handle ?? "";
  const [handle, setHandle] = useState(current);
  const [known, setKnown] = useState<Availability>(null);
  // Bumped by "Try again" after a failed check, so that the same handle is asked about once more.
  const [attempt, setAttempt] = useState(0);
  const [info, setInfo] = useState(false);
  const { busy, error, setError, submit } = useFormSubmit();
  const checkable = handle !== current && handle.length >= 3 && !handle.endsWith("-");

  useEffect(() => {
    if (!checkable) return;
    let current = true;
    setKnown({ handle, state: "checking" });
    const timer = setTimeout(async () => {
      try {
        const answer = await api.handleAvailable(handle);
        const state = answer.available ? "available" : answer.reason === "invalid" ? "invalid" : "taken";
        // An answer for a handle typed before is ignored.
        if (current) setKnown((was) => (was?.handle === handle ? { handle, state } : was));
      } catch (failure) {
        if (current) setKnown({ handle, state: "failed", message: errorText(failure) });
      }
    }, CHECK_AFTER_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [handle, checkable, attempt]);

  const hint = handleHint(handle, current, props.domain, known);
  const suggestion = `${handle}-2`.slice(0, 40);

  return (
    <StepFrame props={props} title="Your web address" heading="Pick your web address" sub="Open it in any browser to sign in and play your music.">
      <form
        className="auth-form"
        onSubmit={async (event) => {
          event.preventDefault();
          setError(null);
          if (handle === current) {
            props.next();
            return;
          }
          if (known?.handle !== handle || known.state !== "available") {
            setError(known?.handle === handle && known.state === "taken" ? `${handle}.${props.domain} is taken. Try another.` : hint);
            return;
          }
          await submit(async () => {
            client.setQueryData(["me"], requireUser(await api.changeHandle(handle)));
            props.next();
          });
        }}
      >
        <div className="field">
          <label htmlFor={fieldId}>Web address</label>
          <div className="address-field">
            <span>https://</span>
            <input id={fieldId} value={handle} onChange={(event) => setHandle(handleFromText(event.target.value))} />
            <span>.{props.domain}</span>
            <button type="button" className="icon-button" aria-label="More about this address" onClick={() => setInfo((was) => !was)}>
              <Info aria-hidden size={16} />
            </button>
          </div>
          <p className="field-note" aria-live="polite">
            {hint}
            {known?.handle === handle && known.state === "taken" && (
              <>
                {" "}
                <button type="button" className="link-button" onClick={() => setHandle(suggestion)}>
                  Use {suggestion}
                </button>
              </>
            )}
            {known?.handle === handle && known.state === "failed" && (
              <>
                {" "}
                <button type="button" className="link-button" onClick={() => setAttempt((count) => count + 1)}>
                  Try again
                </button>
              </>
            )}
          </p>
        </div>
        {info && (
          <div className="auth-note">
            <p>Apps like Substreamer and Feishin ask for it as the server, with your username and an app password from Settings.</p>
            <p>The address can be seen. Your music can’t.</p>
            <p>You can change it later in Settings. Apps set up with the old one will need the new one.</p>
          </div>
        )}
        <FormError>{error}</FormError>
        <SubmitButton busy={busy} idle="Continue" working="Saving" />
      </form>
    </StepFrame>
  );
}
