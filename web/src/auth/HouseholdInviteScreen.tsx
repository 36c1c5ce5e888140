// An invite to join a household, from an e-mailed link: sign up, or sign in with the invited e-mail.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { Link } from "react-router";
import { ApiError, errorText } from "../api/client";
import type { AuthStatus } from "../api/types";
import { householdInviteQuery } from "../cache/keys";
import { PageLoading } from "../ui/loading";
import { AuthPanel } from "./AuthPanel";
import { useLinkToken } from "./link_token";
import { SignInForm } from "./SignInForm";
import { SignUpForm } from "./SignUpForm";

export function HouseholdInviteScreen({ status }: { status: AuthStatus }) {
  const token = useLinkToken();
  const invite = useQuery({ ...householdInviteQuery(token ?? ""), enabled: token !== null });
  const canSignUp = status.signupMode === "open" || (status.signupMode === "invite" && status.householdSignups);
  const [mode, setMode] = useState<"signin" | "signup" | null>(null);

  if (!token || invite.isError) {
    const error = invite.error;
    return (
      <AuthPanel title="This invite does not work">
        <p>
          {error instanceof ApiError && error.code === "invite_invalid"
            ? "It may be used, cancelled or expired. Ask for a new invite."
            : errorText(error ?? new Error("It may be used, cancelled or expired. Ask for a new invite."))}
        </p>
        <Link className="auth-link" to="/signin">
          Back to sign in
        </Link>
      </AuthPanel>
    );
  }
  if (invite.isPending) return <PageLoading full />;

  const { ownerName, email, hasAccount } = invite.data;
  const shown = mode ?? (hasAccount || !canSignUp ? "signin" : "signup");
  const owner = ownerName || "They";
  if (shown === "signup") {
    return (
      <AuthPanel>
        <SignUpForm
          status={status}
          household={status.householdSignups ? { token, owner: ownerName, email } : { email }}
          onSignIn={() => setMode("signin")}
        />
        <button type="button" className="link-button" onClick={() => setMode("signin")}>
          Have an account? Sign in
        </button>
      </AuthPanel>
    );
  }
  return (
    <AuthPanel title="Sign in">
      <SignInForm login={email} note={`${owner} invited ${email} to their household. ${hasAccount ? "Sign in" : "Create an account"} with that email to accept.`} />
      {canSignUp && (
        <button type="button" className="link-button" onClick={() => setMode("signup")}>
          New here? Create an account
        </button>
      )}
    </AuthPanel>
  );
}
