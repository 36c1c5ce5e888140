// The signed-out screens: which one the path asks for, sign-in or sign-up, and the way to another
// server.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { Link, useLocation, useSearchParams } from "react-router";
import { authStatusQuery } from "../cache/keys";
import { takeOwnNotice } from "../own/connection";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { AuthPanel } from "./AuthPanel";
import { ConfirmEmailScreen } from "./ConfirmEmailScreen";
import { isHouseholdJoinPath } from "./flow";
import { ForgotScreen } from "./ForgotScreen";
import { FreeAccountScreen } from "./FreeAccountScreen";
import { HouseholdInviteScreen } from "./HouseholdInviteScreen";
import { OwnSignInPanel } from "./OwnSignInPanel";
import { ResetScreen } from "./ResetScreen";
import { ServerChooser, type FoundOwnServer } from "./ServerChooser";
import { SignInForm } from "./SignInForm";
import { SignUpForm } from "./SignUpForm";

const trimmed = (path: string) => (path.length > 1 ? path.replace(/\/+$/, "") : path);

export function AuthScreens() {
  const location = useLocation();
  const [params] = useSearchParams();
  const status = useQuery(authStatusQuery());
  const path = trimmed(location.pathname);
  const [ownFound, setOwnFound] = useState<FoundOwnServer | null>(null);
  const [choice, setChoice] = useState<"signin" | "signup">(() =>
    path === "/signup" || path === "/join" || params.has("invite") ? "signup" : "signin",
  );
  const [login, setLogin] = useState("");
  const [note] = useState(() =>
    (location.state as { deleted?: boolean } | null)?.deleted ? "Your account was deleted." : takeOwnNotice(),
  );

  if (status.isPending) return <PageLoading full />;
  if (status.isError) {
    return (
      <AuthPanel title="Sonvella">
        <ErrorCard error={status.error} onRetry={() => void status.refetch()} />
      </AuthPanel>
    );
  }
  if (ownFound) return <OwnSignInPanel found={ownFound} onLeave={() => setOwnFound(null)} />;

  const s = status.data;
  if (path === "/reset") return <ResetScreen />;
  if (path === "/confirm-email") return <ConfirmEmailScreen />;
  if (isHouseholdJoinPath(path) && !s.needsSetup) return <HouseholdInviteScreen status={s} />;
  if (path === "/forgot" && !s.needsSetup) return <ForgotScreen />;
  if (path === "/join" && s.freeAccounts && !s.needsSetup && s.signupMode !== "open") return <FreeAccountScreen status={s} />;

  const signUpPossible = s.needsSetup || s.signupMode !== "closed";
  const showSignUp = s.needsSetup || (choice === "signup" && signUpPossible);
  const freeAccountLine = s.freeAccounts && s.signupMode === "invite" && (
    <p className="auth-small">
      Just here for Discover? <Link to="/join">Create a free account</Link>
    </p>
  );
  const chooser = <ServerChooser onOwnServer={setOwnFound} />;

  if (showSignUp) {
    return (
      <AuthPanel
        corner={
          !s.needsSetup && (
            <span>
              Have an account?{" "}
              <button type="button" className="link-button" onClick={() => setChoice("signin")}>
                Sign in
              </button>
            </span>
          )
        }
      >
        <SignUpForm
          status={s}
          onSignIn={(taken) => {
            setLogin(taken);
            setChoice("signin");
          }}
        />
        {freeAccountLine}
        {chooser}
      </AuthPanel>
    );
  }

  return (
    <AuthPanel title="Sign in">
      <SignInForm key={login} login={login} note={note} />
      {freeAccountLine ||
        (signUpPossible && !s.needsSetup && (
          <p className="auth-small">
            New here?{" "}
            <button type="button" className="link-button" onClick={() => setChoice("signup")}>
              Create an account
            </button>
          </p>
        ))}
      {s.publicSearch && !s.needsSetup && (
        <Link className="auth-link" to="/search">
          Search music
        </Link>
      )}
      {chooser}
    </AuthPanel>
  );
}
