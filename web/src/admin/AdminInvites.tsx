// The administration page's invitations: the requests from the waitlist and from signed-out music
// searches, and the invites with their sign-up links.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useState, type FormEvent } from "react";
import { Link } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { adminInviteRequestsQuery, adminInvitesQuery, adminUsersQuery, desktopInfoQuery } from "../cache/keys";
import { formatDate } from "../services/format";
import { toast } from "../services/toast";
import { BusyLabel, DialogFooter, SelectField } from "../ui/blocks";
import { CopyButton } from "../ui/CopyButton";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { Modal } from "../ui/Modal";
import { signUpLink } from "./admin_model";

const people = (n: number) => (n === 1 ? "1 person" : `${n.toLocaleString("en-US")} people`);
const withoutFullStop = (text: string) => text.replace(/\.$/, "");

function useAfterInvites() {
  const client = useQueryClient();
  return () =>
    Promise.all(
      [adminInviteRequestsQuery().queryKey, adminInvitesQuery().queryKey, adminUsersQuery().queryKey].map((queryKey) => client.invalidateQueries({ queryKey })),
    );
}

interface InviteRequest {
  id: string;
  email: string;
  createdAt: string;
  requests: number;
  source: string;
  sourceLabel?: string | null;
  confirmedAt: string | null;
  note?: string | null;
  joined: boolean;
  invitedAt: string | null;
}

function RequestSource({ request }: { request: InviteRequest }) {
  const [kind, mbid] = request.source.split(":");
  if ((kind === "album" || kind === "artist") && mbid) {
    return <Link to={`/discover/${kind}/${encodeURIComponent(mbid)}`}>{request.sourceLabel || (kind === "album" ? "An album" : "An artist")}</Link>;
  }
  return <>{request.sourceLabel || (request.source === "waitlist" ? "Waitlist" : "Search")}</>;
}

export function AdminInviteRequests() {
  const requests = useQuery(adminInviteRequestsQuery());
  const after = useAfterInvites();
  const [batch, setBatch] = useState(10);
  const [asking, setAsking] = useState(false);
  const act = useMutation({ mutationFn: (run: () => Promise<unknown>) => run(), onError: (failure) => toast(errorText(failure), "error") });
  const data = requests.data;
  const mail = data?.mailEnabled === true;
  const list: InviteRequest[] = data?.requests ?? [];
  const waiting = Number(data?.confirmedWaiting ?? 0);
  const next = Math.min(batch, waiting);
  const inviteOne = (request: InviteRequest) =>
    act.mutate(async () => {
      const answer = await api.inviteFromRequest(request.id, mail);
      if (answer?.opened) toast(answer.emailSent ? `Opened Sonvella for ${answer.email} and emailed them` : `Opened Sonvella for ${answer.email}`);
      else if (answer?.emailSent) toast(`Invite emailed to ${answer.email}`);
      else if (answer?.emailError) toast(`Invite made, but the email failed: ${withoutFullStop(answer.emailError)}. Copy the link under Invites.`, "error");
      else toast("Invite made. Copy the link under Invites to send it.");
      await after();
    });
  const inviteNext = () =>
    act.mutate(async () => {
      const answer = await api.inviteNextRequests(next);
      const invited = Number(answer?.invited ?? 0);
      if (Number(answer?.failed ?? 0) > 0) toast(`Invited ${people(invited)}, but ${answer.failed} emails failed. Copy those links under Invites.`, "error");
      else if (Number(answer?.emailed ?? 0) > 0) {
        const remaining = Number(answer?.remaining ?? 0);
        toast(`Invited ${people(invited)} by email. ${remaining > 0 ? `${remaining} confirmed still waiting.` : "Nobody confirmed is waiting now."}`);
      } else toast(`Made ${invited} invites. Copy the links under Invites to send them.`);
      setAsking(false);
      await after();
    });
  return (
    <section className="admin-section">
      <div className="admin-section-head">
        <h3>Invite requests</h3>
      </div>
      <p className="field-note">From the waitlist and from people using music search signed out</p>
      {requests.isPending ? (
        <PageLoading />
      ) : requests.isError ? (
        <ErrorCard error={requests.error} onRetry={() => void requests.refetch()} />
      ) : list.length === 0 ? (
        <p>No requests yet.</p>
      ) : (
        <>
          <p className="field-note">
            {mail
              ? "Send invite emails this address a sign-up link, good for 14 days. It also marks them invited."
              : "Make invite makes a sign-up link for this address, good for 14 days. Copy it under Invites to send it."}
          </p>
          {waiting > 0 && (
            <div className="admin-notice">
              <p>
                {waiting.toLocaleString("en-US")} confirmed and waiting for an invite. The oldest go first.
              </p>
              <SelectField aria-label="Batch" value={batch} onChange={(event) => setBatch(Number(event.target.value))}>
                {[5, 10, 25, 50, 100].map((size) => (
                  <option key={size} value={size}>
                    {size}
                  </option>
                ))}
              </SelectField>
              <button type="button" className="button is-small" onClick={() => setAsking(true)}>
                Invite the next {next}
              </button>
            </div>
          )}
          <ul className="settings-rows">
            {list.map((request) => (
              <li key={request.id} className="settings-row-item">
                <span className="setting-text">
                  <span className="setting-label">{request.email}</span>
                  <span className="setting-note">
                    {formatDate(request.createdAt)}
                    {request.requests > 1 ? `, asked ${request.requests} times` : ""}, from <RequestSource request={request} />
                    {request.confirmedAt ? ", email confirmed" : ", not confirmed yet"}
                  </span>
                  {request.note && <span className="setting-note">{request.note}</span>}
                  {(request.joined || request.invitedAt) && (
                    <span className="setting-note">{request.joined ? "Joined" : `Invited ${formatDate(request.invitedAt!)}`}</span>
                  )}
                </span>
                <span className="row-actions">
                  {!request.joined && (
                    <button type="button" className="button is-small" disabled={act.isPending} onClick={() => inviteOne(request)}>
                      {!mail ? "Make invite" : request.invitedAt ? "Send again" : "Send invite"}
                    </button>
                  )}
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Remove the request from ${request.email}`}
                    onClick={() => act.mutate(async () => (await api.deleteInviteRequest(request.id), await after()))}
                  >
                    <Trash2 size={16} aria-hidden="true" />
                  </button>
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      {asking && (
        <Modal title={`Invite the next ${next}?`} onClose={() => setAsking(false)} locked={act.isPending}>
          <p>
            {mail
              ? "Each gets their own invite by email, good for 14 days."
              : "Mail is not set up here, so the invites are made and the links are under Invites to send yourself."}
          </p>
          <DialogFooter>
            <button type="button" className="button" onClick={() => setAsking(false)}>
              Cancel
            </button>
            <button type="button" className="button is-primary" disabled={act.isPending} onClick={inviteNext}>
              <BusyLabel busy={act.isPending} idle="Send invites" working="Inviting" />
            </button>
          </DialogFooter>
        </Modal>
      )}
    </section>
  );
}

interface Invite {
  code: string;
  email: string | null;
  createdAt: string;
  expiresAt: string;
  used: boolean;
}

export function AdminInvites() {
  const invites = useQuery(adminInvitesQuery());
  const info = useQuery(desktopInfoQuery(true));
  const after = useAfterInvites();
  const [email, setEmail] = useState("");
  const [sendEmail, setSendEmail] = useState(true);
  const [days, setDays] = useState(14);
  const mail = invites.data?.mailEnabled === true;
  const act = useMutation({ mutationFn: (run: () => Promise<unknown>) => run(), onError: (failure) => toast(errorText(failure), "error") });
  const create = (event: FormEvent) => {
    event.preventDefault();
    const typed = email.trim();
    act.mutate(async () => {
      const answer = await api.createInvite({ ...(typed ? { email: typed } : {}), expiresInDays: days, sendEmail: Boolean(typed) && mail && sendEmail });
      if (answer?.emailSent) toast(`Invite emailed to ${answer.email}`);
      else if (answer?.emailError) toast(`Invite created, but the email failed: ${withoutFullStop(answer.emailError)}. Copy the link instead.`, "error");
      else toast("Invite created. Copy the link to send it.");
      setEmail("");
      await after();
    });
  };
  const list: Invite[] = invites.data?.invites ?? [];
  const server = info.data?.server;
  return (
    <section className="admin-section">
      <div className="admin-section-head">
        <h3>Invites</h3>
      </div>
      <form className="admin-invite-form" onSubmit={create}>
        <div className="field">
          <label htmlFor="invite-email">
            Email <span className="setting-note">(optional, limits the invite to this address)</span>
          </label>
          <input id="invite-email" type="email" value={email} onChange={(event) => setEmail(event.target.value)} />
        </div>
        {email.trim() !== "" && (
          <label className="checkbox-line">
            <input type="checkbox" checked={mail && sendEmail} disabled={!mail} onChange={(event) => setSendEmail(event.target.checked)} />
            Email the invite {!mail && <span className="setting-note">(email is not set up on this server)</span>}
          </label>
        )}
        <div className="field">
          <label htmlFor="invite-days">Expires in</label>
          <SelectField id="invite-days" value={days} onChange={(event) => setDays(Number(event.target.value))}>
            {[1, 7, 14, 30, 90].map((value) => (
              <option key={value} value={value}>
                {value === 1 ? "1 day" : `${value} days`}
              </option>
            ))}
          </SelectField>
        </div>
        <div>
          <button type="submit" className="button is-primary" disabled={act.isPending}>
            Create invite
          </button>
        </div>
      </form>
      {invites.isPending ? (
        <PageLoading />
      ) : invites.isError ? (
        <ErrorCard error={invites.error} onRetry={() => void invites.refetch()} />
      ) : list.length === 0 ? (
        <p>No invites yet.</p>
      ) : (
        <ul className="settings-rows">
          {list.map((invite) => {
            const expired = Date.parse(invite.expiresAt) <= Date.now();
            return (
              <li key={invite.code} className="settings-row-item">
                <span className="setting-text">
                  <code>{invite.code}</code>
                  <span className="setting-note">
                    {invite.email ?? "Anyone with the link"}, made {formatDate(invite.createdAt)} ·{" "}
                    {invite.used ? "Used" : expired ? "Expired" : `Expires ${formatDate(invite.expiresAt)}`}
                  </span>
                </span>
                {!invite.used && !expired && (
                  <span className="row-actions">
                    {server && <CopyButton text={signUpLink(server, invite.code)} label="Copy sign-up link" />}
                    {invite.email && mail && (
                      <button
                        type="button"
                        className="button is-small"
                        onClick={() => act.mutate(async () => toast(`Invite emailed to ${(await api.sendInvite(invite.code))?.email ?? invite.email}`))}
                      >
                        Email invite to {invite.email}
                      </button>
                    )}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
