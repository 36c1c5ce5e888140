// The settings list (/settings): every page this user has with its summary, the administration
// button, signing out and the policy links. Old section anchors lead on to their pages, and a wide
// window opens straight onto Account.
import { useQuery } from "@tanstack/react-query";
import { ChevronRight } from "lucide-react";
import { Link, Navigate, useLocation } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { useSignOut } from "../app/frame/AccountMenu";
import { useSession } from "../app/session";
import { devicesQuery, householdQuery } from "../cache/keys";
import { getOwnServer, ownServerHost } from "../own/connection";
import { usePlayerState } from "../player";
import { useTheme } from "../services/theme";
import { devicesSummary, householdSummary, preferencesSummary } from "./summaries";
import { landsOnAccount, listedPages, oldAnchorTarget, type SettingsPageId } from "./pages";
import { PolicyLinks } from "./SettingsShell";
import { useWhatsNewState, whatsNewSummary } from "./whats_new_state";
import "./settings.css";

const FIXED_SUMMARIES: Partial<Record<SettingsPageId, string>> = {
  connections: "Assistants, Last.fm and ListenBrainz",
  data: "Download everything, nightly backup",
  computer: "Music folders and where downloads go",
  help: "Help articles and contact support",
};

function useSummaries(listed: Set<SettingsPageId>): Partial<Record<SettingsPageId, string | null>> {
  const { user, own } = useSession();
  const theme = useTheme();
  const quality = usePlayerState((state) => state.quality);
  const devices = useQuery({ ...devicesQuery(), enabled: listed.has("devices") });
  const household = useQuery({ ...householdQuery(), enabled: listed.has("household") });
  const whatsNew = useWhatsNewState();
  const server = getOwnServer();
  return {
    ...FIXED_SUMMARIES,
    account: own && server ? `${server.username} on ${ownServerHost()}` : user?.email ?? null,
    preferences: preferencesSummary(theme, quality),
    devices: devicesSummary(devices.data?.devices),
    household: householdSummary(household.data),
    updates: whatsNewSummary(whatsNew.state.off, own, user?.kestle ?? false),
  };
}

export default function SettingsPage() {
  const location = useLocation();
  const { user, storage, own } = useSession();
  useDocumentTitle("Settings");
  const pages = listedPages({ storage, own });
  const summaries = useSummaries(new Set(pages.map((page) => page.id)));
  const signOut = useSignOut();

  const old = oldAnchorTarget(location.hash);
  if (old) return <Navigate to={old} replace />;
  if (landsOnAccount(window.innerWidth, { storage, own }, location.hash, location.search)) {
    return <Navigate to="/settings/account" replace />;
  }
  return (
    <section className="page settings-list-page">
      <h2 className="page-title">Settings</h2>
      <nav className="settings-list panel" aria-label="Settings pages">
        {pages.map((page) => (
          <Link key={page.id} to={page.to} className="settings-list-item">
            <span className="settings-list-text">
              <span className="settings-list-title">{page.title}</span>
              {summaries[page.id] && <span className="settings-list-summary">{summaries[page.id]}</span>}
            </span>
            <ChevronRight size={18} aria-hidden="true" />
          </Link>
        ))}
      </nav>
      <div className="settings-list-actions">
        {user?.isAdmin && (
          <Link className="button" to="/admin">
            Admin
          </Link>
        )}
        <button type="button" className="button" onClick={() => void signOut.start()}>
          Sign out
        </button>
      </div>
      <PolicyLinks />
      {signOut.dialog}
    </section>
  );
}
