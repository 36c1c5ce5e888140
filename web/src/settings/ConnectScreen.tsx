// /connect/:uid: an assistant asks to use the library; the user picks what it may do and allows or
// refuses it.
import { useMutation, useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { Link, useParams } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { SimplePage } from "../pages/SimplePage";
import { BusyLabel, FormError } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { assistantScopes, hostLabel, READ_SCOPE } from "./assistant_scopes";
import "./settings.css";

interface ConsentRequest {
  clientName: string;
  clientHost: string;
  verified: boolean;
  scopes: string[];
}

export default function ConnectScreen() {
  const { uid = "" } = useParams();
  const { visitor } = useSession();
  const here = `/connect/${encodeURIComponent(uid)}`;
  if (visitor) {
    const next = encodeURIComponent(here);
    return (
      <SimplePage title="Connect an assistant">
        <p>Sign in to Sonvella to let your assistant use your library.</p>
        <Link className="button is-primary" to={`/signin?next=${next}`}>
          Sign in
        </Link>
        <p className="page-note">
          New here? <Link to={`/signup?next=${next}`}>Create an account</Link>
        </p>
      </SimplePage>
    );
  }
  return <Consent uid={uid} />;
}

function Consent({ uid }: { uid: string }) {
  const { user } = useSession();
  const details = useQuery({
    queryKey: ["connect", uid] as const,
    queryFn: (): Promise<ConsentRequest> => api.connectDetails(uid),
    retry: false,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  const decide = useMutation({
    mutationFn: (allow: boolean) =>
      api.connectDecision(uid, allow, (details.data?.scopes ?? []).filter((scope) => !unticked.has(scope))),
    onSuccess: (answer) => window.location.replace(answer.redirectTo),
  });

  if (details.isPending) return <PageLoading />;
  if (details.isError) {
    return (
      <SimplePage title="Connect an assistant">
        <ErrorCard title="Could not connect" error={details.error} />
      </SimplePage>
    );
  }
  const request = details.data;
  const host = hostLabel(request.clientHost);
  const app = request.verified ? request.clientName : `“${request.clientName}”`;
  const decided = decide.isPending || decide.isSuccess;
  const asked = assistantScopes.filter((entry) => request.scopes.includes(entry.scope));
  return (
    <SimplePage title="Connect an assistant" heading={request.verified ? `Connect ${request.clientName}` : "Connect an app"}>
      <div className="settings-card panel consent-card">
        <p>
          {app} ({host}) asks to use the library of {user?.username}. It can:
        </p>
        {!request.verified && (
          <p className="consent-warning">
            Sonvella can't check who made this app. Its name is the one it gave itself, and it sends you back to {host}. Only allow it if
            you just started connecting it yourself.
          </p>
        )}
        <ul className="settings-rows">
          {asked.map((entry) => (
            <li key={entry.scope} className="settings-row-item">
              <label className="checkbox-line consent-scope">
                <input
                  type="checkbox"
                  checked={!unticked.has(entry.scope)}
                  disabled={entry.scope === READ_SCOPE || decided}
                  onChange={(event) =>
                    setUnticked((was) => {
                      const next = new Set(was);
                      if (event.target.checked) next.delete(entry.scope);
                      else next.add(entry.scope);
                      return next;
                    })
                  }
                />
                <span>
                  <span className="setting-label">{entry.title}</span>
                  <span className="setting-note">{entry.text}</span>
                </span>
              </label>
            </li>
          ))}
        </ul>
        <p className="field-note">
          It never gets your music files. What it reads goes to the company that makes it. You can remove it at any time on the Connections
          settings page.
        </p>
        <div className="form-actions">
          <button type="button" className="button" disabled={decided} onClick={() => decide.mutate(false)}>
            Don't allow
          </button>
          <button type="button" className="button is-primary" disabled={decided} onClick={() => decide.mutate(true)}>
            <BusyLabel busy={decide.isPending && decide.variables === true} idle="Allow" working="Connecting" />
          </button>
        </div>
        <FormError>{decide.isError ? errorText(decide.error) : null}</FormError>
      </div>
    </SimplePage>
  );
}
