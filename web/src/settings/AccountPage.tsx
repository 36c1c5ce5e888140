// The Account page: for an own server, which server and user; for a service account, the sign-in
// details, the Kestle page, the password and deleting the account.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ExternalLink } from "lucide-react";
import { useState } from "react";
import { useNavigate } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import type { User } from "../api/types";
import { resetUserState } from "../auth/sign_out";
import { meQuery } from "../cache/keys";
import { useSession } from "../app/session";
import { getOwnServer } from "../own/connection";
import { outsideLinkProps } from "../services/outside_links";
import { toast } from "../services/toast";
import { BusyLabel, DialogFooter, FormError } from "../ui/blocks";
import { CopyButton } from "../ui/CopyButton";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { Modal } from "../ui/Modal";
import { PasswordForm, PersonalAddress, UsernameForm } from "./account_forms";
import { ON_OFF, SettingRow, SettingsSection, SettingsShell, SHOW_HIDE } from "./SettingsShell";
import { Segmented } from "../ui/segmented";

export function AccountPage() {
  const { user, own } = useSession();
  return (
    <SettingsShell current="account" title="Account">
      {own ? <OwnServerAccount /> : user && <ServiceAccount user={user} />}
    </SettingsShell>
  );
}

function OwnServerAccount() {
  const server = getOwnServer();
  if (!server) return null;
  return (
    <SettingsSection heading="Your server">
      <p>
        Signed in to {server.server} as {server.username}.
      </p>
      <p className="field-note">
        {server.kind === "jellyfin"
          ? "A Jellyfin server. Its sign-in is kept on this computer, never your password."
          : "A Navidrome or other Subsonic server. Your password is kept on this computer, as Subsonic apps do."}{" "}
        Change your password and account on the server itself.
      </p>
    </SettingsSection>
  );
}

function ServiceAccount({ user }: { user: User }) {
  return (
    <>
      <SettingsSection heading="Sign-in">
        <p>Signed in as {user.email}</p>
        {user.kestle && (
          <>
            <UsernameForm user={user} />
            <PersonalAddress user={user} />
          </>
        )}
      </SettingsSection>
      {user.kestle && <KestlePageSection />}
      <SettingsSection heading="Password">
        <PasswordForm user={user} />
      </SettingsSection>
      <SettingsSection heading="Delete account">
        <DeleteAccount />
      </SettingsSection>
    </>
  );
}

interface KestlePage {
  on: boolean;
  url: string;
  playing: boolean;
  stats: boolean;
}

const kestlePageKey = ["kestlePage"] as const;

function KestlePageSection() {
  const client = useQueryClient();
  const page = useQuery({ queryKey: kestlePageKey, queryFn: (): Promise<KestlePage> => api.kestlePage() });
  const [pending, setPending] = useState<Partial<KestlePage>>({});
  const change = useMutation({
    mutationFn: (value: Partial<KestlePage>) => api.setKestlePage(value),
    onMutate: (value) => setPending(value),
    onSuccess: (answer) => client.setQueryData(kestlePageKey, answer),
    onError: (failure) => toast(errorText(failure), "error"),
    onSettled: () => setPending({}),
  });
  if (page.isPending) return <SettingsSection heading="Kestle page"><PageLoading /></SettingsSection>;
  if (page.isError) {
    return (
      <SettingsSection heading="Kestle page">
        <ErrorCard error={page.error} onRetry={() => void page.refetch()} />
      </SettingsSection>
    );
  }
  const shown = { ...page.data, ...pending };
  const choice = (on: boolean) => (on ? "on" : "off");
  return (
    <SettingsSection heading="Kestle page">
      <SettingRow
        label="Show my Kestle on a public page"
        note="A wall of your album covers anyone with the link can look through. Visitors can hear Apple's 30-second previews and find where to buy an album, but nobody can play, download or see your files. Turn it off any time; it's gone at once."
      >
        <Segmented label="Public page" value={choice(shown.on)} choices={ON_OFF} onChange={(value) => change.mutate({ on: value === "on" })} />
      </SettingRow>
      {shown.on && (
        <>
          <div className="copy-line">
            <code>{shown.url}</code>
            <CopyButton text={shown.url} label="Copy link" />
            <a className="button is-quiet" {...outsideLinkProps(shown.url)}>
              <ExternalLink size={16} aria-hidden="true" />
              Open
            </a>
          </div>
          <SettingRow label="What I'm playing" note="What's playing now, or what played last. Music shared with you by your household never shows.">
            <Segmented label="What I'm playing" value={choice(shown.playing)} choices={SHOW_HIDE} onChange={(value) => change.mutate({ playing: value === "on" })} />
          </SettingRow>
          <SettingRow label="My stats" note="Your listening this week, how often you've played each album and your Kestle's totals. Hidden, your albums show newest first.">
            <Segmented label="My stats" value={choice(shown.stats)} choices={SHOW_HIDE} onChange={(value) => change.mutate({ stats: value === "on" })} />
          </SettingRow>
        </>
      )}
    </SettingsSection>
  );
}

function DeleteAccount() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [asking, setAsking] = useState(false);
  const [password, setPassword] = useState("");
  const remove = useMutation({
    mutationFn: () => api.deleteAccount(password),
    onSuccess: async () => {
      // The computer signs out too: its device token, the account in its settings and the stored
      // answers belong to an account that no longer exists.
      try {
        await api.signout();
      } catch {
        // Gone at the service either way; the local sign-out failing leaves nothing to keep.
      }
      resetUserState();
      client.clear();
      client.setQueryData(meQuery().queryKey, null);
      navigate("/signin", { state: { deleted: true } });
    },
  });
  return (
    <>
      <p className="field-note">
        Deletes your music, playlists, play history and devices from Sonvella for good. Download your library with Export first if you
        want a copy. Copies in our backups are gone within 14 days.
      </p>
      <div>
        <button type="button" className="button is-danger" onClick={() => setAsking(true)}>
          Delete account
        </button>
      </div>
      {asking && (
        <Modal title="Delete your account?" onClose={() => setAsking(false)} locked={remove.isPending}>
          <p>Your music and everything else in your account is deleted. This can't be undone.</p>
          <div className="field">
            <label htmlFor="delete-password">Password</label>
            <input id="delete-password" type="password" autoComplete="current-password" value={password} onChange={(event) => setPassword(event.target.value)} />
          </div>
          <FormError>{remove.isError ? errorText(remove.error) : null}</FormError>
          <DialogFooter>
            <button type="button" className="button" onClick={() => setAsking(false)} disabled={remove.isPending}>
              Cancel
            </button>
            <button type="button" className="button is-danger" disabled={password === "" || remove.isPending} onClick={() => remove.mutate()}>
              <BusyLabel busy={remove.isPending} idle="Delete account" working="Deleting" />
            </button>
          </DialogFooter>
        </Modal>
      )}
    </>
  );
}
