// Start-up of the page, in order: the cache, the theme, usage reports, tooltips, recovery from
// stale chunks, the sign-out handler, the own-server switch, and finally the router.
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { createBrowserRouter, RouterProvider } from "react-router";
import { setSessionLostHandler, setUnauthorizedHandler } from "../api/client";
import { forgetSignedInUser } from "../cache/invalidation";
import { albumsQuery, desktopInfoQuery, meQuery, userOfAnswer } from "../cache/keys";
import { queryClient } from "../cache/query_client";
import { onPageResumed } from "../native/bridge";
import { followKeptAsideFiles } from "../native/app_events";
import { isOwnServer } from "../own/connection";
import { setPlatform } from "../services/platform";
import { followSystemTheme } from "../services/theme";
import { followFullScreenKeys } from "./full_screen_keys";
import { installTooltips } from "../services/tooltips";
import { installFocusRescue } from "../ui/focus";
import { Toasts } from "../ui/Toasts";
import { takeEarlyAccount, takeEarlyListing } from "./early_requests";
import { reloadForUpdate } from "./reload_for_update";
import { publishRoutes } from "./route_paths";
import { routes } from "./routes";
import { startUsageReports } from "./usage_reports";

let started = false;

export async function startApp(): Promise<void> {
  if (started) return;
  started = true;

  const client = queryClient();
  followSystemTheme();
  void startUsageReports();
  installTooltips();
  followFullScreenKeys();
  installFocusRescue();
  // A page back from the browser's back/forward cache heard none of the program's events while it
  // was away: everything it shows is asked for again.
  onPageResumed(() => void client.invalidateQueries());

  // A chunk the entry preloads failed: the scripts changed under the page.
  window.addEventListener("vite:preloadError", (event) => {
    if (reloadForUpdate()) event.preventDefault();
  });

  setUnauthorizedHandler(() => forgetSignedInUser(client));
  // Asked again, "who is signed in" fails the same way, and the root shows that Sonvella can't be reached.
  setSessionLostHandler(() => {
    if (client.getQueryData(["me"]) !== undefined) void client.resetQueries({ queryKey: ["me"] });
  });

  // A file of the program's that it couldn't read and kept aside is told once, whenever it happens.
  followKeptAsideFiles();

  // Platform wording comes from the program, never from the user agent.
  const info = client.fetchQuery(desktopInfoQuery());
  void info.then(
    (answer) => setPlatform(answer?.platform),
    () => setPlatform(null),
  );

  // The API client is switched before anything renders; the own-server code only loads when
  // one stands in for the service. An unreadable answer means none, as for the adapter.
  const ownServerChosen = await info.then(
    (answer) => Boolean(answer?.own),
    () => false,
  );
  if (ownServerChosen) await (await import("../own/adapter")).startOwnServer();
  // What the entry module sent counts only when no own server answers in the service's place.
  const account = takeEarlyAccount();
  const listing = takeEarlyListing();
  if (!isOwnServer()) {
    if (account) void client.prefetchQuery({ ...meQuery(), queryFn: () => userOfAnswer(account) });
    if (listing) {
      const { sort, place, genre } = listing.albums;
      void client.prefetchQuery({
        ...albumsQuery(sort, "all", null, place, genre),
        queryFn: async () => ((await listing.answer) as { albums?: unknown[] } | undefined)?.albums ?? [],
      });
    }
  }

  const router = createBrowserRouter(routes);
  publishRoutes(routes, (to) => router.navigate(to));
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <QueryClientProvider client={client}>
        {/* flushSync: a navigation that asks for it (a field bound to the address) shows at once. */}
        <RouterProvider router={router} flushSync={(update) => void flushSync(update)} />
        {/* Outside the router, so the sign-in screens and the onboarding show toasts too. */}
        <Toasts />
      </QueryClientProvider>
    </StrictMode>,
  );
}
