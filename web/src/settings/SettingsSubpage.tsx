// /settings/:page: the page of that name when this user may open it; anything else goes back to
// the settings list.
import { lazy, Suspense } from "react";
import { Navigate, useParams } from "react-router";
import { useSession } from "../app/session";
import { PageLoading } from "../ui/loading";
import { AccountPage } from "./AccountPage";
import { HelpPage } from "./HelpPage";
import { subpageOpens } from "./pages";
import { PreferencesPage } from "./PreferencesPage";

const DevicesPage = lazy(() => import("./DevicesPage"));
const ConnectionsPage = lazy(() => import("./ConnectionsPage"));
const HouseholdPage = lazy(() => import("./HouseholdPage"));
const DataPage = lazy(() => import("./DataPage"));
const ComputerPage = lazy(() => import("./ComputerPage"));

export default function SettingsSubpage() {
  const { page } = useParams();
  const { storage, own } = useSession();
  if (!subpageOpens(page, { storage, own })) return <Navigate to="/settings" replace />;
  const chosen = {
    account: <AccountPage />,
    preferences: <PreferencesPage />,
    help: <HelpPage />,
    devices: <DevicesPage />,
    connections: <ConnectionsPage />,
    household: <HouseholdPage />,
    data: <DataPage />,
    computer: <ComputerPage />,
    updates: <Navigate to="/updates" replace />,
  }[page];
  return <Suspense fallback={<PageLoading />}>{chosen}</Suspense>;
}
