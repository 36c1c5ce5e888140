// Keeps the ripper alive in the frame once /rip has been opened, so a rip and its progress survive
// navigation; opens /rip when a CD goes in while Sonvella handles audio CDs; and after a rip went
// online, offers to replace worse copies of the same songs.
import { lazy, Suspense, useEffect, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { cdAutoplay, drives } from "../native/commands";
import { subscribe } from "../native/events";
import { PageLoading } from "../ui/loading";
import { AUTOPLAY_PASS_MS, autoplayWatch } from "./autoplay_watch";
import type { Drive } from "./types";
import "./ripper.css";

// The offer loads only when there is one: the host runs on every page, so it stays small.
const BetterCopies = lazy(() => import("../edit/BetterCopies").then((module) => ({ default: module.BetterCopies })));

const App = lazy(() => {
  (window as unknown as { __SONVELLA_DESKTOP__?: boolean }).__SONVELLA_DESKTOP__ = true;
  return import("./App");
});

export default function RipperHost() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const onRip = pathname === "/rip";
  // A rip goes on, ends and goes up in the program whether or not a page follows it; /rip draws it
  // from the program's record when it is first opened.
  const [visited, setVisited] = useState(onRip);
  const [uploaded, setUploaded] = useState<string[]>([]);
  if (onRip && !visited) setVisited(true);

  // The watch reads the current path when a disc arrives, not the one it started on.
  const [where] = useState(() => ({ path: pathname }));
  where.path = pathname;

  useEffect(() => {
    const watch = autoplayWatch({
      cdAutoplay,
      drives: () => drives() as Promise<Drive[]>,
      arrived: () => {
        if (where.path !== "/rip") navigate("/rip");
      },
    });
    void watch.pass();
    const timer = setInterval(() => void watch.pass(), AUTOPLAY_PASS_MS);
    return () => {
      clearInterval(timer);
      watch.stop();
    };
  }, [navigate, where]);

  useEffect(
    () =>
      subscribe<{ type: string; trackIds?: string[] }>("upload-finished", (event) => {
        if (event.payload.type === "done") setUploaded(event.payload.trackIds ?? []);
      }),
    [],
  );

  if (!visited) return null;
  return (
    <div className="ripper-host" hidden={!onRip}>
      <Suspense fallback={<PageLoading />}>
        <App />
      </Suspense>
      {uploaded.length > 0 && (
        <div className="ripper-better-copies">
          <Suspense fallback={null}>
            <BetterCopies tracks={uploaded} />
          </Suspense>
        </div>
      )}
    </div>
  );
}
