// Start-up of the page, in order: the cache, the theme, usage reports, tooltips, recovery from
// stale chunks, the sign-out handler, the own-server switch, and finally the router.
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createBrowserRouter, RouterProvider } from "react-router";
import { setUnauthorizedHandler } from "../api/client";
import { forgetSignedInUser } from "../cache/invalidation";
import { desktopInfoQuery } from "../cache/keys";
import { queryClient } from "../cache/query_client";
import { desktopInfo } from "../native/commands";
import { setPlatform } from "../services/platform";
import { followSystemTheme } from "../services/theme";
import { installTooltips } from "../services/tooltips";
import { Toasts } from "../ui/Toasts";
import { prefetchEarlyListing } from "./early_listing";
import { reloadForUpdate } from "./reload_for_update";
import { routes } from "./routes";
import { startUsageReports } from "./usage_reports";

let started = false;

/** Whether an own server is chosen; an unreadable answer means none, as for the adapter. */
async function ownServerChosen(): Promise<boolean> {
  try {
    return Boolean((await desktopInfo())?.own);
  } catch {
    return false;
  }
}

export async function startApp(): Promise<void> {
  if (started) return;
  started = true;

  const client = queryClient();
  followSystemTheme();
  void startUsageReports();
  installTooltips();

  // A chunk the entry preloads failed: the scripts changed under the page.
  window.addEventListener("vite:preloadError", (event) => {
    if (reloadForUpdate()) event.preventDefault();
  });

  setUnauthorizedHandler(() => forgetSignedInUser(client));

  // Platform wording comes from the program, never from the user agent.
  void client.fetchQuery(desktopInfoQuery()).then(
    (info) => setPlatform(info?.platform),
    () => setPlatform(null),
  );

  // The API client is switched before anything renders; the own-server code only loads when
  // one stands in for the service.
  if (await ownServerChosen()) await (await import("../own/adapter")).startOwnServer();
  // After the switch, so the listing goes where the page will look for it.
  prefetchEarlyListing(client);

  const router = createBrowserRouter(routes);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <QueryClientProvider client={client}>
        <RouterProvider router={router} />
        {/* Outside the router, so the sign-in screens and the onboarding show toasts too. */}
        <Toasts />
      </QueryClientProvider>
    </StrictMode>,
  );
}
