// /tv: the user types the code a TV shows (or arrives with it in the address) and signs that TV in
// to their account, or turns it away.
import { useMutation, useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { Link, useSearchParams } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { SimplePage } from "../pages/SimplePage";
import { BusyLabel, FormError } from "../ui/blocks";
import { PageLoading } from "../ui/loading";
import { normalTvCode, shownTvCode, tvCodeComplete } from "./tv_code";
import "./settings.css";

type Outcome = "approved" | "denied";

export default function TvSignInPage() {
  const [params] = useSearchParams();
  const [code, setCode] = useState(() => normalTvCode(params.get("code") ?? ""));
  // The code being looked up; a complete code from the address is looked up at once.
  const [lookedUp, setLookedUp] = useState<string | null>(() => (tvCodeComplete(code) ? code : null));
  const [outcome, setOutcome] = useState<Outcome | null>(null);

  const device = useQuery({
    queryKey: ["tv-code", lookedUp] as const,
    queryFn: (): Promise<{ deviceName: string }> => api.tvCode(lookedUp ?? ""),
    enabled: lookedUp !== null,
    retry: false,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });

  let body;
  if (outcome === "approved") {
    body = (
      <>
        <p className="setting-label">Done. Your Apple TV is signed in.</p>
        <p>
          It shows in <Link to="/settings/devices">Settings &gt; Apps &amp; devices</Link>, where you can sign it out.
        </p>
      </>
    );
  } else if (outcome === "denied") {
    body = (
      <>
        <p className="setting-label">The TV was not signed in.</p>
        <p>It shows a message and can start again.</p>
      </>
    );
  } else if (lookedUp !== null && device.isPending) {
    body = <PageLoading />;
  } else if (lookedUp !== null && device.isSuccess) {
    body = <Decision code={lookedUp} deviceName={device.data.deviceName} onDecided={setOutcome} onAnotherCode={() => setLookedUp(null)} />;
  } else {
    body = (
      <form
        className="settings-card panel tv-card"
        onSubmit={(event) => {
          event.preventDefault();
          if (tvCodeComplete(code)) setLookedUp(code);
        }}
      >
        <p>Open Sonvella on your Apple TV and choose Sign in. Type the code it shows.</p>
        <div className="field">
          <label htmlFor="tv-code">Code</label>
          <input
            id="tv-code"
            className="input tv-code"
            placeholder="ABCD-EFGH"
            autoComplete="off"
            spellCheck={false}
            value={shownTvCode(code)}
            onChange={(event) => {
              setCode(normalTvCode(event.target.value));
              setLookedUp(null);
            }}
          />
        </div>
        <FormError>{lookedUp !== null && device.isError ? errorText(device.error) : null}</FormError>
        <div>
          <button type="submit" className="button is-primary" disabled={!tvCodeComplete(code)}>
            Continue
          </button>
        </div>
      </form>
    );
  }
  return <SimplePage title="Apple TV">{body}</SimplePage>;
}

function Decision({
  code,
  deviceName,
  onDecided,
  onAnotherCode,
}: {
  code: string;
  deviceName: string;
  onDecided: (outcome: Outcome) => void;
  onAnotherCode: () => void;
}) {
  const { user } = useSession();
  const decide = useMutation({
    mutationFn: async (outcome: Outcome) => {
      await (outcome === "approved" ? api.approveTv(code) : api.denyTv(code));
      return outcome;
    },
    onSuccess: onDecided,
  });
  const approving = decide.isPending && decide.variables === "approved";
  return (
    <div className="settings-card panel tv-card">
      <p className="setting-label">Sign in to Sonvella on {deviceName}?</p>
      <p>
        It will use the account {user?.username} ({user?.email}). Only do this for a TV you own or use.
      </p>
      <FormError>{decide.isError ? errorText(decide.error) : null}</FormError>
      <div className="row-actions">
        <button type="button" className="button is-primary" disabled={decide.isPending} onClick={() => decide.mutate("approved")}>
          <BusyLabel busy={approving} idle="Sign in" working="Signing in" />
        </button>
        <button type="button" className="button" disabled={decide.isPending} onClick={() => decide.mutate("denied")}>
          Not my TV
        </button>
        <button type="button" className="link-button" disabled={decide.isPending} onClick={onAnotherCode}>
          Use another code
        </button>
      </div>
    </div>
  );
}
