// Creating an account: also the set-up of a new server and the sign-up from a household invite.
import { useQueryClient } from "@tanstack/react-query";
import { useId, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { ApiError } from "../api/client";
import { api } from "../api/methods";
import { requireUser } from "../api/user";
import type { AuthStatus } from "../api/types";
import { storeSignedInUser } from "../cache/invalidation";
import { formatSize } from "../services/format";
import { toast } from "../services/toast";
import { FormError, SubmitButton } from "../ui/blocks";
import { SHORT_PASSWORD, safeNext, saveFlow, stepPath, stepsFor, type SignupFlow } from "./flow";
import { EmailField } from "./EmailField";
import { useFormSubmit } from "./form_submit";
import { PasswordField } from "./PasswordPair";
import { StepBar } from "./StepBar";

export interface HouseholdSignUp {
  token?: string;
  owner?: string;
  email: string;
}

function termsLinks(termsUrl: string, lead: string) {
  let privacy = "/privacy";
  try {
    privacy = new URL("/privacy", termsUrl).toString();
  } catch {
    // A terms address that isn't absolute leaves the privacy page on this host.
  }
  return (
    <p className="auth-small">
      {lead}
      <a href={termsUrl} target="_blank" rel="noreferrer">
        Terms
      </a>{" "}
      and{" "}
      <a href={privacy} target="_blank" rel="noreferrer">
        Privacy policy
      </a>
      .
    </p>
  );
}

export function signUpHeading(status: AuthStatus, household?: HouseholdSignUp): { title: string; sub: string | null } {
  if (status.needsSetup) return { title: "Set up Sonvella", sub: "This first account is the admin. You can invite others later." };
  if (household?.token) {
    const owner = household.owner || "They";
    const room = status.householdAccountBytes
      ? `You get ${formatSize(status.householdAccountBytes)} of your own, and you`
      : "You";
    return {
      title: household.owner ? `Join ${household.owner}’s household` : "Join the household",
      sub: `${owner} invited you. ${room} can listen to what ${owner} shares.`,
    };
  }
  return {
    title: "Claim your kestle",
    sub: status.newAccountBytes ? `${formatSize(status.newAccountBytes)} on this server.` : null,
  };
}

export function SignUpForm({
  status,
  household,
  onSignIn,
}: {
  status: AuthStatus;
  household?: HouseholdSignUp;
  /** Switches to the sign-in form with this login; absent when the form can't switch. */
  onSignIn?: (login: string) => void;
}) {
  const ids = { setup: useId(), invite: useId() };
  const [params] = useSearchParams();
  const client = useQueryClient();
  const navigate = useNavigate();
  const setup = status.needsSetup;
  const [setupCode, setSetupCode] = useState("");
  const [email, setEmail] = useState(household?.email ?? params.get("email") ?? "");
  const [password, setPassword] = useState("");
  const [inviteCode, setInviteCode] = useState(params.get("invite") ?? "");
  const { busy, error, setError, submit } = useFormSubmit();
  const [taken, setTaken] = useState<string | null>(null);
  const plainSignUp = !setup && !household?.token;
  const steps = stepsFor(plainSignUp && Boolean(status.confirmsEmail), Boolean(status.addressDomain));
  const heading = signUpHeading(status, household);
  const askInvite = status.signupMode === "invite" && !setup;

  return (
    <form
      className="auth-form"
      aria-label={heading.title}
      onSubmit={async (event) => {
        event.preventDefault();
        setError(null);
        setTaken(null);
        if (password.length < 8) {
          setError(SHORT_PASSWORD);
          return;
        }
        await submit(async () => {
          const body: Parameters<typeof api.signup>[0] = { email: email.trim(), password };
          if (setupCode.trim()) body.setupCode = setupCode.trim();
          if (askInvite && inviteCode.trim()) body.inviteCode = inviteCode.trim();
          if (household?.token) body.householdInvite = household.token;
          const answer = await api.signup(body);
          const user = requireUser(answer);
          const flow: SignupFlow = {
            steps: stepsFor(user.emailConfirmed === false, Boolean(status.addressDomain)),
            next: safeNext(params.get("next")),
            household: Boolean(answer.joinedHousehold),
          };
          saveFlow(flow);
          if (answer.joinedHousehold) toast("You joined the household");
          await storeSignedInUser(client, user);
          navigate(stepPath(flow.steps[1] ?? "album"), { replace: true });
        }, (failure) => {
          const taken = failure instanceof ApiError && failure.code === "taken" && onSignIn !== undefined;
          if (taken) setTaken(email.trim());
          return taken;
        });
      }}
    >
      <h2 className="auth-heading">{heading.title}</h2>
      {heading.sub && <p className="auth-sub">{heading.sub}</p>}
      <StepBar steps={steps} current="account" />
      {status.setupCodeRequired && (
        <div className="field">
          <label htmlFor={ids.setup}>Setup code</label>
          <input id={ids.setup} value={setupCode} onChange={(event) => setSetupCode(event.target.value)} />
          <p className="field-note">Printed in the server log when it started.</p>
        </div>
      )}
      <EmailField
        value={email}
        onChange={setEmail}
        readOnly={Boolean(household)}
        note={household ? "The invite is for this email." : undefined}
      />
      <PasswordField
        label="Password"
        value={password}
        onChange={setPassword}
        placeholder="At least 8 characters"
        autoComplete="new-password"
      />
      {askInvite && (
        <div className="field">
          <label htmlFor={ids.invite}>Invite code</label>
          <input id={ids.invite} value={inviteCode} onChange={(event) => setInviteCode(event.target.value)} />
          <p className="field-note">Ask the person who runs this server.</p>
        </div>
      )}
      <FormError>{error}</FormError>
      {taken && (
        <div className="form-error" role="alert">
          That email already has an account.{" "}
          <button type="button" className="link-button" onClick={() => onSignIn?.(taken)}>
            Sign in as {taken}
          </button>
        </div>
      )}
      <SubmitButton busy={busy} idle={household?.token ? "Join household" : "Continue"} working="Creating account" />
      {status.termsUrl && termsLinks(status.termsUrl, "By continuing, you agree to the ")}
    </form>
  );
}

export { termsLinks };
