// Scrobbling: connecting Last.fm (through its own sign-in, waited for here) and ListenBrainz (a
// user token), bringing in past plays and sending plays from before the connection.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ExternalLink } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { scrobblingQuery } from "../cache/keys";
import { countLabel, formatDate, formatDateTime } from "../services/format";
import { outsideLinkProps } from "../services/outside_links";
import { toast } from "../services/toast";
import { BusyLabel, DialogFooter, FormError, ProgressBar } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { Modal } from "../ui/Modal";
import { LISTENBRAINZ_SETTINGS } from "./links";

export const LASTFM_POLL_MS = 3000;
export const LASTFM_WAIT_MS = 600_000;

type ServiceId = "lastfm" | "listenbrainz";

interface History {
  state: string;
  checked: number;
  total: number | null;
  added: number;
  imported: number;
  error: string | null;
  finishedAt: string | null;
}

interface PastPlays {
  state: "ready" | "running" | "stopped" | "failed" | "done";
  sent: number;
  waiting: number;
  error: string | null;
}

interface ServiceState {
  available?: boolean;
  name: string | null;
  needsReconnect: boolean;
  waiting: number;
  lastSentAt: string | null;
  history: History | null;
  pastPlays: PastPlays | null;
}

interface ScrobblingState {
  lastfm: ServiceState;
  listenbrainz: ServiceState;
}

const LABELS: Record<ServiceId, string> = { lastfm: "Last.fm", listenbrainz: "ListenBrainz" };
const plays = (n: number) => countLabel(n, "play");

/** Runs a scrobbling call whose answer is the whole state, and keeps that answer. */
function useScrobblingCall() {
  const client = useQueryClient();
  const [busy, setBusy] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const run = async (name: string, call: () => Promise<ScrobblingState>): Promise<ScrobblingState | null> => {
    setBusy(name);
    setProblem(null);
    try {
      const answer = await call();
      client.setQueryData(scrobblingQuery().queryKey, answer);
      return answer;
    } catch (failure) {
      setProblem(errorText(failure));
      return null;
    } finally {
      setBusy(null);
    }
  };
  return { busy, problem, run };
}

export function Scrobbling() {
  const state = useQuery(scrobblingQuery());
  if (state.isPending) return <PageLoading />;
  if (state.isError) return <ErrorCard error={state.error} onRetry={() => void state.refetch()} />;
  const data = state.data as ScrobblingState;
  const lastfm = data.lastfm?.available === true;
  return (
    <>
      <p className="field-note">
        Send what you play to your own {lastfm ? "Last.fm or ListenBrainz" : "ListenBrainz"}. Plays from every app count, Subsonic apps too. If
        another app already scrobbles for you, turn it off there so each play counts once.
      </p>
      {lastfm && <ServiceBlock id="lastfm" service={data.lastfm} />}
      <ServiceBlock id="listenbrainz" service={data.listenbrainz} />
    </>
  );
}

function statusLine(label: string, service: ServiceState): string {
  if (service.needsReconnect) return `${label} stopped taking the sign-in. Connect again to keep sending plays.`;
  if (service.waiting > 0) return `${plays(service.waiting)} waiting to send.`;
  if (service.lastSentAt) return `Last play sent ${formatDateTime(service.lastSentAt)}.`;
  return "Your next play goes there.";
}

function ServiceBlock({ id, service }: { id: ServiceId; service: ServiceState }) {
  const label = LABELS[id];
  const call = useScrobblingCall();
  const connected = Boolean(service.name) && !service.needsReconnect;
  return (
    <div className="scrobble-service" data-service={id}>
      {!service.name && <div className="setting-label">{label}</div>}
      {service.name && (
        <div className="settings-row-item">
          <span className="setting-text">
            <span className="setting-label">
              {label} as {service.name}
            </span>
            <span className={service.needsReconnect ? "setting-note is-warning" : "setting-note"}>{statusLine(label, service)}</span>
          </span>
          <button
            type="button"
            className="button is-small"
            disabled={call.busy !== null}
            onClick={async () => {
              if (await call.run("disconnect", () => api.scrobbleDisconnect(id))) toast(`${label} disconnected`);
            }}
          >
            Disconnect
          </button>
        </div>
      )}
      <FormError>{call.problem}</FormError>
      {connected ? (
        <>
          <PastPlaysImport id={id} history={service.history} />
          {service.pastPlays && <SendEarlierPlays id={id} pastPlays={service.pastPlays} />}
        </>
      ) : id === "lastfm" ? (
        <LastfmConnect again={service.needsReconnect} />
      ) : (
        <ListenBrainzConnect />
      )}
    </div>
  );
}

function LastfmConnect({ again }: { again: boolean }) {
  const client = useQueryClient();
  const [starting, setStarting] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [waitingAt, setWaitingAt] = useState<string | null>(null);

  // While waiting, ask 3 s after each answer whether Last.fm took the sign-in; leaving the page
  // ends it. Each round waits for the one before, so a slow answer never has a second ask
  // overtake it, and a late round is not made up by hurrying the next.
  useEffect(() => {
    if (!waitingAt) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = () => {
      stopped = true;
      clearTimeout(timer);
      clearTimeout(limit);
    };
    const ask = async () => {
      try {
        const answer = (await api.lastfmFinish()) as ScrobblingState;
        if (stopped) return;
        const lastfm = answer?.lastfm;
        if (lastfm?.name && !lastfm.needsReconnect) {
          stop();
          client.setQueryData(scrobblingQuery().queryKey, answer);
          setWaitingAt(null);
          toast(`Connected to Last.fm as ${lastfm.name}`);
          return;
        }
      } catch {
        // Not yet; the next round asks again.
      }
      if (!stopped) timer = setTimeout(() => void ask(), LASTFM_POLL_MS);
    };
    timer = setTimeout(() => void ask(), LASTFM_POLL_MS);
    const limit = setTimeout(() => {
      stop();
      setWaitingAt(null);
    }, LASTFM_WAIT_MS);
    return stop;
  }, [waitingAt, client]);

  if (waitingAt) {
    return (
      <div className="settings-form">
        <p>Allow Sonvella on Last.fm, then come back here. This connects as soon as you do.</p>
        <div className="row-actions">
          <a className="button is-primary" {...outsideLinkProps(waitingAt)}>
            Open Last.fm
            <ExternalLink size={16} aria-hidden="true" />
          </a>
          <button type="button" className="button" onClick={() => setWaitingAt(null)}>
            Cancel
          </button>
          <span className="field-note">
            <span className="spinner is-small" aria-hidden="true" /> Waiting for Last.fm...
          </span>
        </div>
      </div>
    );
  }
  return (
    <div className="settings-form">
      <div>
        <button
          type="button"
          className="button"
          disabled={starting}
          onClick={async () => {
            setStarting(true);
            setProblem(null);
            try {
              const { url } = await api.lastfmStart();
              setWaitingAt(String(url));
            } catch (failure) {
              setProblem(errorText(failure));
            } finally {
              setStarting(false);
            }
          }}
        >
          <BusyLabel busy={starting} idle={again ? "Connect again" : "Connect Last.fm"} working="Connecting" />
        </button>
      </div>
      <FormError>{problem}</FormError>
    </div>
  );
}

function ListenBrainzConnect() {
  const client = useQueryClient();
  // The token stays in this form only; it is sent once and the field emptied.
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setProblem(null);
    try {
      const answer = (await api.listenbrainzConnect(token.trim())) as ScrobblingState;
      client.setQueryData(scrobblingQuery().queryKey, answer);
      setToken("");
      toast(`Connected to ListenBrainz as ${answer?.listenbrainz?.name ?? ""}`);
    } catch (failure) {
      setProblem(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="settings-form" onSubmit={(event) => void submit(event)}>
      <div className="field">
        <label htmlFor="listenbrainz-token">User token</label>
        <div className="inline-field">
          <input id="listenbrainz-token" value={token} maxLength={200} autoComplete="off" spellCheck={false} onChange={(event) => setToken(event.target.value)} />
          <button type="submit" className="button" disabled={busy || token.trim() === ""}>
            <BusyLabel busy={busy} idle="Connect" working="Checking" />
          </button>
        </div>
      </div>
      <FormError>{problem}</FormError>
      <p className="field-note">
        Copy it from <a {...outsideLinkProps(LISTENBRAINZ_SETTINGS)}>your ListenBrainz settings</a>. Sonvella only uses it to add your plays.
      </p>
    </form>
  );
}

export function importText(label: string, history: History | null): string {
  if (!history) {
    return `Bring in your past plays from ${label}, so play counts and most played start with your history. Only songs in your Kestle count, and plays Sonvella already has are skipped.`;
  }
  if (history.state === "running") {
    if (history.checked === 0) return "Starting. You can leave this page.";
    const checked = history.checked.toLocaleString("en-US");
    const of = history.total ? `${checked} of ${history.total.toLocaleString("en-US")}` : checked;
    return `${of} plays checked, ${plays(history.added)} added so far. You can leave this page.`;
  }
  if (history.state === "failed") return history.error || "It stopped. Try again.";
  const last = history.state === "finished" && history.finishedAt ? `, last checked ${formatDate(history.finishedAt)}` : "";
  return `${plays(history.imported)} came from ${label}${last}.`;
}

function PastPlaysImport({ id, history }: { id: ServiceId; history: History | null }) {
  const label = LABELS[id];
  const call = useScrobblingCall();
  const [confirm, setConfirm] = useState(false);
  const running = history?.state === "running";
  const start = history === null ? "Import plays" : history.state === "failed" ? "Try again" : "Check for new plays";
  const remove = async () => {
    if (await call.run("remove", () => api.removeImportedPlays(id))) {
      toast(`Plays from ${label} removed`);
      setConfirm(false);
    }
  };
  return (
    <div className="settings-form">
      <div className="setting-label">Past plays</div>
      <p className="field-note">{importText(label, history)}</p>
      {running && history.total ? <ProgressBar share={history.checked / history.total} label="Plays checked" /> : null}
      <div className="row-actions">
        {running ? (
          <button type="button" className="button" disabled={call.busy !== null} onClick={() => void call.run("remove", () => api.removeImportedPlays(id))}>
            Stop and remove
          </button>
        ) : (
          <>
            <button type="button" className="button" disabled={call.busy !== null} onClick={() => void call.run("import", () => api.importPlays(id))}>
              <BusyLabel busy={call.busy === "import"} idle={start} working="Starting" />
            </button>
            {(history?.imported ?? 0) > 0 && (
              <button type="button" className="button" onClick={() => setConfirm(true)}>
                Remove imported plays
              </button>
            )}
          </>
        )}
      </div>
      <FormError>{call.problem}</FormError>
      {confirm && history && (
        <Modal title={`Remove the ${plays(history.imported)} from ${label}?`} onClose={() => setConfirm(false)} locked={call.busy !== null}>
          <DialogFooter>
            <button type="button" className="button" onClick={() => setConfirm(false)}>
              Keep them
            </button>
            <button type="button" className="button is-danger" disabled={call.busy !== null} onClick={() => void remove()}>
              <BusyLabel busy={call.busy === "remove"} idle="Remove" working="Removing" />
            </button>
          </DialogFooter>
        </Modal>
      )}
    </div>
  );
}

function SendEarlierPlays({ id, pastPlays }: { id: ServiceId; pastPlays: PastPlays }) {
  const label = LABELS[id];
  const call = useScrobblingCall();
  const [asking, setAsking] = useState(false);
  const total = pastPlays.sent + pastPlays.waiting;
  const send = async () => {
    if (await call.run("send", () => api.sendPastPlays(id))) setAsking(false);
  };
  let text: string;
  let action: { label: string; run: () => void } | null = null;
  switch (pastPlays.state) {
    case "ready":
      text =
        id === "lastfm"
          ? `Sonvella has ${plays(total)} from the 14 days before you connected. Send them to ${label} too? (It doesn't take older plays.)`
          : `Sonvella has ${plays(total)} from before you connected. Send them to ${label} too?`;
      action = { label: "Send past plays", run: () => setAsking(true) };
      break;
    case "running":
      text = `${pastPlays.sent.toLocaleString("en-US")} of ${plays(total)} sent. You can leave this page.`;
      action = { label: "Stop", run: () => void call.run("stop", () => api.stopSendingPastPlays(id)) };
      break;
    case "stopped":
      text = `Stopped. ${pastPlays.sent.toLocaleString("en-US")} of ${plays(total)} sent.`;
      action = { label: "Go on", run: () => void send() };
      break;
    case "failed":
      text = pastPlays.error || "It stopped. Try again.";
      action = { label: "Try again", run: () => void send() };
      break;
    default:
      text = `${plays(pastPlays.sent)} from before you connected went to ${label}.`;
  }
  return (
    <div className="settings-form">
      <div className="setting-label">Plays from before you connected</div>
      <p className="field-note">{text}</p>
      {pastPlays.state === "running" && <ProgressBar share={total > 0 ? pastPlays.sent / total : 0} label="Plays sent" />}
      {action && (
        <div>
          <button type="button" className="button" disabled={call.busy !== null} onClick={action.run}>
            {action.label}
          </button>
        </div>
      )}
      <FormError>{call.problem}</FormError>
      {asking && (
        <Modal title={`Send ${plays(total)} to ${label}?`} onClose={() => setAsking(false)} locked={call.busy !== null}>
          <p>If another app sent these plays to {label} back then, they may count twice there.</p>
          <DialogFooter>
            <button type="button" className="button" onClick={() => setAsking(false)}>
              Not now
            </button>
            <button type="button" className="button is-primary" disabled={call.busy !== null} onClick={() => void send()}>
              <BusyLabel busy={call.busy === "send"} idle="Yes, send them" working="Starting" />
            </button>
          </DialogFooter>
        </Modal>
      )}
    </div>
  );
}
