// The root gate, evaluated on every navigation: the signed-out screens, the onboarding, or the
// frame, depending on who is signed in, the path and what the service allows.
import { useQuery } from "@tanstack/react-query";
import { lazy, Suspense, useSyncExternalStore, type ReactNode } from "react";
import { useLocation } from "react-router";
import { ApiError } from "../api/client";
import { isAuthPath, isHouseholdJoinPath, isPublicPath } from "../auth/flow";
import { authStatusQuery, meQuery } from "../cache/keys";
import { onTabRunEnded, tabRunEnded } from "../services/earlier_run";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { Navigate } from "react-router";
import { EarlierRunCard } from "./EarlierRunCard";
import { FullWindowPanel } from "./FullWindowPanel";
import { Layout } from "./frame/Layout";
import { OfflineCard } from "./OfflineCard";

// A signed-in start needs none of these screens: they load on demand, keeping them out of the
// script every start waits for.
const LazyAuthScreens = lazy(() => import("../auth/AuthScreens").then((module) => ({ default: module.AuthScreens })));
const LazyConfirmEmailScreen = lazy(() =>
  import("../auth/ConfirmEmailScreen").then((module) => ({ default: module.ConfirmEmailScreen })),
);
const LazyOnboarding = lazy(() => import("../auth/onboarding/Onboarding").then((module) => ({ default: module.Onboarding })));

function OnDemand({ children }: { children: ReactNode }) {
  return <Suspense fallback={<PageLoading full />}>{children}</Suspense>;
}

const AuthScreens = () => (
  <OnDemand>
    <LazyAuthScreens />
  </OnDemand>
);
const ConfirmEmailScreen = () => (
  <OnDemand>
    <LazyConfirmEmailScreen />
  </OnDemand>
);
const Onboarding = () => (
  <OnDemand>
    <LazyOnboarding />
  </OnDemand>
);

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
  const runEnded = useSyncExternalStore(onTabRunEnded, tabRunEnded);

  if (runEnded) return <EarlierRunCard />;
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
