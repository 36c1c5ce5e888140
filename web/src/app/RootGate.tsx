// The root gate, evaluated on every navigation: the signed-out screens, the onboarding, or the
// frame, depending on who is signed in, the path and what the service allows.
import { useQuery } from "@tanstack/react-query";
import { useLocation } from "react-router";
import { ApiError } from "../api/client";
import { AuthScreens } from "../auth/AuthScreens";
import { ConfirmEmailScreen } from "../auth/ConfirmEmailScreen";
import { isAuthPath, isHouseholdJoinPath, isPublicPath } from "../auth/flow";
import { Onboarding } from "../auth/onboarding/Onboarding";
import { authStatusQuery, meQuery } from "../cache/keys";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { Navigate } from "react-router";
import { FullWindowPanel } from "./FullWindowPanel";
import { Layout } from "./frame/Layout";
import { OfflineCard } from "./OfflineCard";

function SignedOutGate({ path }: { path: string }) {
  const status = useQuery(authStatusQuery());
  if (isAuthPath(path) || isHouseholdJoinPath(path)) return <AuthScreens />;
  if (status.isPending) return <PageLoading full />;
  if (status.isError) return <AuthScreens />;
  const data = status.data;
  if (!data.publicSearch || (data.needsSetup && !isPublicPath(path))) return <AuthScreens />;
  return <Layout />;
}

export function RootGate() {
  const location = useLocation();
  const me = useQuery(meQuery());
  const path = location.pathname;

  if (me.isPending) return <PageLoading full />;
  const user = me.data ?? null;
  if (me.isError && user === null) {
    if (me.error instanceof ApiError && me.error.code === "offline") {
      return <OfflineCard error={me.error} onRetry={() => void me.refetch()} />;
    }
    return (
      <FullWindowPanel>
        <ErrorCard error={me.error} onRetry={() => void me.refetch()} />
      </FullWindowPanel>
    );
  }
  if (path === "/reset" || path === "/reset/") return <AuthScreens />;
  if (path.startsWith("/connect/")) return <Layout />;
  if (path === "/confirm-email" || path === "/confirm-email/") return <ConfirmEmailScreen />;
  if (path === "/welcome" || path.startsWith("/welcome/")) {
    return user ? <Onboarding /> : <Navigate to="/signup" replace />;
  }
  if (user) return <Layout />;
  return <SignedOutGate path={path} />;
}
