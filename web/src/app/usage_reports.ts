// Optional usage reports: only when the service names an analytics key is the analytics client
// loaded, and it reports to the local origin ("/api/ingest"), never to an outside host.
import { api } from "../api/methods";
import type { User } from "../api/types";
import { onTabRunEnded } from "../services/earlier_run";

interface Reporter {
  identify(id: string, properties: Record<string, unknown>): void;
  reset(): void;
  capture(event: string, properties: Record<string, unknown>): void;
  replayUrl(): string | null;
}

let reporter: Reporter | null = null;
let started = false;

export async function startUsageReports(): Promise<void> {
  if (started) return;
  started = true;
  let key: string | null = null;
  try {
    key = (await api.authStatus())?.analyticsKey ?? null;
  } catch {
    key = null;
  }
  if (!key) return;
  try {
    const { default: posthog } = await import("posthog-js");
    posthog.init(key, {
      api_host: "/api/ingest",
      autocapture: false,
      disable_session_recording: true,
      disable_surveys: true,
      disable_external_dependency_loading: true,
      // The tab's own: the origin's lasting storage is not the program's to keep things in.
      persistence: "sessionStorage",
    });
    reporter = {
      identify: (id, properties) => posthog.identify(id, properties),
      reset: () => posthog.reset(),
      capture: (event, properties) => void posthog.capture(event, properties),
      replayUrl: () => posthog.get_session_replay_url({ withTimestamp: true }) || null,
    };
    // Its queued reports would go on knocking at the origin of a run that has ended.
    onTabRunEnded(() => {
      reporter = null;
      posthog.opt_out_capturing();
    });
  } catch (error) {
    console.error("sonvella: usage reports are off:", error);
  }
}

/** The frame tells the client who is signed in; signing out resets it. */
export function reportUser(user: User | null): void {
  if (!reporter) return;
  if (user) reporter.identify(user.id, { email: user.email, storage: user.kestle });
  else reporter.reset();
}

/** One event of the page's own (a batch started, a download), when usage reports are on. */
export function capture(event: string, properties: Record<string, unknown> = {}): void {
  reporter?.capture(event, properties);
}

/**
 * The usage reports' link to the recording of this session, for a support message: none when the
 * reports are off, or when the client gives none within `withinMs`.
 */
export async function sessionReplayUrl(withinMs = 1500): Promise<string | null> {
  const asked = reporter;
  if (!asked) return null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), withinMs)));
  const link = Promise.resolve().then(() => {
    try {
      return asked.replayUrl();
    } catch {
      return null;
    }
  });
  const url = await Promise.race([link, late]);
  clearTimeout(timer);
  return typeof url === "string" && url !== "" ? url : null;
}
