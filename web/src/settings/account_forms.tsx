// The account's forms: the user name, the personal address with its change dialog, and the password.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import type { User } from "../api/types";
import { passwordChecks } from "../auth/flow";
import { PasswordField, PasswordPair } from "../auth/PasswordPair";
import { meQuery, subsonicQuery } from "../cache/keys";
import { withoutScheme } from "../own/address";
import { toast } from "../services/toast";
import { BusyLabel, DialogFooter, FormError } from "../ui/blocks";
import { CopyButton } from "../ui/CopyButton";
import { Modal } from "../ui/Modal";
import { addressWithHandle, normalName, usernameProblem } from "./account_rules";
import { useHandleCheck } from "./handle_check";

/** After an account change: the answer's user is cached, and the user and Subsonic details fetched again. */
function useAccountRefresh() {
  const client = useQueryClient();
  return async (user?: User) => {
    if (user) client.setQueryData(meQuery().queryKey, user);
    await Promise.all([
      client.invalidateQueries({ queryKey: meQuery().queryKey }),
      client.invalidateQueries({ queryKey: subsonicQuery().queryKey }),
    ]);
  };
}

export function UsernameForm({ user }: { user: User }) {
  const refresh = useAccountRefresh();
  const [value, setValue] = useState(user.username);
  const [problem, setProblem] = useState<string | null>(null);
  const save = useMutation({
    mutationFn: (username: string) => api.changeUsername(username),
    onSuccess: async (answer) => {
      const changed = answer?.user as User | undefined;
      await refresh(changed);
      if (changed?.username) setValue(changed.username);
      toast("Username changed");
    },
    onError: (failure) => setProblem(errorText(failure)),
  });
  const name = normalName(value);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const refusal = usernameProblem(value);
    setProblem(refusal);
    if (!refusal) save.mutate(name);
  };
  return (
    <form className="settings-form" onSubmit={submit}>
      <div className="field">
        <label htmlFor="settings-username">Username</label>
        <div className="inline-field">
          <input id="settings-username" value={value} maxLength={32} autoComplete="username" onChange={(event) => setValue(event.target.value)} />
          <button type="submit" className="button" disabled={save.isPending || name === user.username || name === ""}>
            <BusyLabel busy={save.isPending} idle="Save" working="Saving" />
          </button>
        </div>
      </div>
      <FormError>{problem}</FormError>
      <p className="field-note">
        Subsonic apps signed in as {user.username} need the new username, or your email. Your personal address stays the same.
      </p>
    </form>
  );
}

/** The handle of a personal address: what follows "://" up to the first dot. */
export function handleOfAddress(address: string): string {
  return withoutScheme(address).split(/[./]/)[0] ?? "";
}

export function PersonalAddress({ user }: { user: User }) {
  const subsonic = useQuery(subsonicQuery());
  const [changing, setChanging] = useState(false);
  const address: string | undefined = subsonic.data?.personalUrl ?? undefined;
  if (!address) return null;
  const current = user.handle ?? handleOfAddress(address);
  return (
    <div className="settings-form">
      <div className="setting-label">Personal address</div>
      <div className="copy-line">
        <code>{address}</code>
        <CopyButton text={address} label="Copy personal address" />
      </div>
      <p className="field-note">Only your account can sign in there.</p>
      <div>
        <button type="button" className="button" onClick={() => setChanging(true)}>
          Change address
        </button>
      </div>
      {changing && <ChangeAddressDialog address={address} current={current} onClose={() => setChanging(false)} />}
    </div>
  );
}

function ChangeAddressDialog({ address, current, onClose }: { address: string; current: string; onClose: () => void }) {
  const refresh = useAccountRefresh();
  const [typed, setTyped] = useState("");
  const [ticked, setTicked] = useState(false);
  const handle = normalName(typed);
  const status = useHandleCheck(handle, current);
  const change = useMutation({
    mutationFn: () => api.changeHandle(handle),
    onSuccess: async (answer) => {
      await refresh(answer.user);
      toast("Address changed. Enter the new one in your Subsonic apps.");
      onClose();
      // A page shown under the old personal address moves to the new one.
      if (answer.personalUrl && window.location.origin === new URL(address).origin) {
        window.location.assign(`${answer.personalUrl.replace(/\/$/, "")}/settings/account`);
      }
    },
  });
  return (
    <Modal title="Change your address" onClose={onClose} locked={change.isPending}>
      <p>Changing your address breaks:</p>
      <ul className="settings-bullets">
        <li>Subsonic apps set up with {withoutScheme(address)}. Enter the new address in each.</li>
        <li>Bookmarks and links you saved or shared.</li>
        <li>The address you copied from these settings.</li>
      </ul>
      <p className="field-note">Nobody else can take your old address for 90 days. Until then it points to the new one, and you can switch back.</p>
      <div className="field">
        <label htmlFor="settings-handle">New address</label>
        <input id="settings-handle" value={typed} maxLength={40} placeholder={current} onChange={(event) => setTyped(event.target.value)} data-autofocus />
      </div>
      {handle !== "" && <p className="field-note">{addressWithHandle(address, current, handle)}</p>}
      <p className={`handle-status is-${status.tone}`} aria-live="polite">
        {status.tone === "checking" && <span className="spinner is-small" aria-hidden="true" />}
        {status.text}
      </p>
      <label className="checkbox-line">
        <input type="checkbox" checked={ticked} onChange={(event) => setTicked(event.target.checked)} />
        I will update my Subsonic apps and bookmarks.
      </label>
      <FormError>{change.isError ? errorText(change.error) : null}</FormError>
      <DialogFooter>
        <button type="button" className="button" onClick={onClose} disabled={change.isPending}>
          Cancel
        </button>
        <button
          type="button"
          className="button is-primary"
          disabled={status.text !== "Available" || !ticked || change.isPending}
          onClick={() => change.mutate()}
        >
          <BusyLabel busy={change.isPending} idle="Change address" working="Changing" />
        </button>
      </DialogFooter>
    </Modal>
  );
}

export function PasswordForm({ user }: { user: User }) {
  const client = useQueryClient();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [tried, setTried] = useState(false);
  const change = useMutation({
    mutationFn: () => api.changePassword({ current, next }),
    onSuccess: async (answer) => {
      await client.invalidateQueries({ queryKey: subsonicQuery().queryKey });
      setCurrent("");
      setNext("");
      setConfirmation("");
      setTried(false);
      toast(
        answer?.appPasswordCleared === true
          ? "Password changed. Other devices and the Sonvella app were signed out. Make a new app password for Substreamer and other apps."
          : "Password changed. Other devices and the Sonvella app were signed out.",
      );
    },
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setTried(true);
    const checks = passwordChecks(next, confirmation);
    if (checks.long && checks.match) change.mutate();
  };
  return (
    <form className="settings-form" onSubmit={submit}>
      <p className="field-note">
        {user.kestle !== false
          ? "This is the password you use to sign in, not the app password for Subsonic apps. Changing it signs out your other devices, including the Sonvella app on your phones, and turns off your app password, so you will need a new one for Substreamer."
          : "Changing it signs out your other devices, including the Sonvella app on your phones."}
      </p>
      <PasswordField label="Current password" value={current} onChange={setCurrent} autoComplete="current-password" />
      <PasswordPair password={next} confirmation={confirmation} onPassword={setNext} onConfirmation={setConfirmation} tried={tried} />
      <FormError>{change.isError ? errorText(change.error) : null}</FormError>
      <div>
        <button type="submit" className="button" disabled={change.isPending}>
          <BusyLabel busy={change.isPending} idle="Change password" working="Changing" />
        </button>
      </div>
    </form>
  );
}
