// Apps & devices: the phones and computers signed in to the account, and the details and app
// password for Subsonic apps.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Monitor, Smartphone, Tv, Watch } from "lucide-react";
import { useState, type FormEvent } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { PHONE_APP_URL } from "../app/build_settings";
import { useSession } from "../app/session";
import { devicesQuery, meQuery, subsonicQuery } from "../cache/keys";
import { formatDateTime } from "../services/format";
import { outsideLinkProps } from "../services/outside_links";
import { toast } from "../services/toast";
import { BusyLabel, DialogFooter, FormError } from "../ui/blocks";
import { CopyButton } from "../ui/CopyButton";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { Modal } from "../ui/Modal";
import { SettingsSection, SettingsShell } from "./SettingsShell";

interface Device {
  id: string;
  name: string;
  platform: string;
  appVersion: string;
  lastSeenAt: string;
}

const PLATFORM_LABELS: Record<string, string> = {
  ios: "iPhone",
  android: "Android",
  macos: "Mac",
  windows: "Windows",
  linux: "Linux",
  watchos: "Apple Watch",
  tvos: "Apple TV",
};

export const platformLabel = (platform: string) => PLATFORM_LABELS[platform] ?? platform;

function DeviceSign({ platform }: { platform: string }) {
  if (platform === "macos" || platform === "windows" || platform === "linux") return <Monitor size={20} aria-hidden="true" />;
  if (platform === "watchos") return <Watch size={20} aria-hidden="true" />;
  if (platform === "tvos") return <Tv size={20} aria-hidden="true" />;
  return <Smartphone size={20} aria-hidden="true" />;
}

export default function DevicesPage() {
  const { storage } = useSession();
  return (
    <SettingsShell current="devices" title="Apps & devices">
      <SettingsSection heading="Devices" anchor="devices">
        <Devices />
      </SettingsSection>
      {storage && (
        <SettingsSection heading="Subsonic apps">
          <SubsonicApps />
        </SettingsSection>
      )}
    </SettingsShell>
  );
}

function Devices() {
  const devices = useQuery(devicesQuery());
  const [renaming, setRenaming] = useState<Device | null>(null);
  const [removing, setRemoving] = useState<Device | null>(null);
  const list: Device[] = devices.data?.devices ?? [];
  return (
    <>
      <p className="field-note">Phones signed in to the Sonvella app, and computers signed in to the Sonvella desktop program or the CD ripper.</p>
      <div className="app-store-line">
        <a {...outsideLinkProps(PHONE_APP_URL)}>
          <img src="/app-store-badge.svg" alt="Download on the App Store" height={36} />
        </a>
        <span className="field-note">Sonvella for phones and tablets.</span>
      </div>
      {devices.isPending ? (
        <PageLoading />
      ) : devices.isError ? (
        <ErrorCard error={devices.error} onRetry={() => void devices.refetch()} />
      ) : list.length === 0 ? (
        <p>No phones yet. Get the Sonvella app and sign in.</p>
      ) : (
        <ul className="settings-rows">
          {list.map((device) => (
            <li key={device.id} className="settings-row-item">
              <span className="device-line">
                <DeviceSign platform={device.platform} />
                <span className="setting-text">
                  <span className="setting-label">{device.name}</span>
                  <span className="setting-note">
                    {platformLabel(device.platform)}, app {device.appVersion}. Last used {formatDateTime(device.lastSeenAt)}
                  </span>
                </span>
              </span>
              <span className="row-actions">
                <button type="button" className="button is-small" onClick={() => setRenaming(device)}>
                  Rename
                </button>
                <button type="button" className="button is-small" onClick={() => setRemoving(device)}>
                  Remove
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {renaming && <RenameDevice device={renaming} onClose={() => setRenaming(null)} />}
      {removing && <RemoveDevice device={removing} onClose={() => setRemoving(null)} />}
    </>
  );
}

function RenameDevice({ device, onClose }: { device: Device; onClose: () => void }) {
  const client = useQueryClient();
  const [name, setName] = useState(device.name);
  const rename = useMutation({
    mutationFn: (next: string) => api.renameDevice(device.id, next),
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: devicesQuery().queryKey });
      onClose();
    },
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const next = name.trim();
    if (next === "" || next === device.name.trim()) onClose();
    else rename.mutate(next);
  };
  return (
    <Modal title="Rename device" onClose={onClose} locked={rename.isPending}>
      <form className="settings-form" onSubmit={submit}>
        <div className="field">
          <label htmlFor="device-name">Name</label>
          <input id="device-name" value={name} maxLength={64} required onChange={(event) => setName(event.target.value)} data-autofocus />
        </div>
        <FormError>{rename.isError ? errorText(rename.error) : null}</FormError>
        <DialogFooter>
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button is-primary" disabled={rename.isPending}>
            <BusyLabel busy={rename.isPending} idle="Save" working="Saving" />
          </button>
        </DialogFooter>
      </form>
    </Modal>
  );
}

function RemoveDevice({ device, onClose }: { device: Device; onClose: () => void }) {
  const client = useQueryClient();
  const remove = useMutation({
    mutationFn: () => api.removeDevice(device.id),
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: devicesQuery().queryKey });
      toast(`${device.name} was signed out`);
      onClose();
    },
  });
  return (
    <Modal title="Remove this device?" onClose={onClose} locked={remove.isPending}>
      <p>{device.name} is signed out of the Sonvella app right away. You can sign in on it again later.</p>
      <FormError>{remove.isError ? errorText(remove.error) : null}</FormError>
      <DialogFooter>
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button is-danger" disabled={remove.isPending} onClick={() => remove.mutate()}>
          <BusyLabel busy={remove.isPending} idle="Remove" working="Removing" />
        </button>
      </DialogFooter>
    </Modal>
  );
}

const SETUP_GUIDES = [
  { app: "Substreamer", where: "iPhone and Android", steps: ["Open Substreamer and tap Add server.", "Tap Test, then Save."] },
  { app: "Symfonium", where: "Android", steps: ["Go to Settings, Media providers, Add media provider, then Subsonic.", "Tap Test, then Save. Let it sync."] },
  {
    app: "Feishin",
    where: "Mac, Windows and Linux",
    steps: ["On first start, choose Add server and pick Subsonic.", "Turn off Save password only if you want to type it each time. Click Add."],
  },
];
const ENTER_DETAILS = "Enter the server address, your username and the app password.";

function SubsonicApps() {
  const client = useQueryClient();
  const { user } = useSession();
  const subsonic = useQuery(subsonicQuery());
  // The new app password lives in this component only, never in the shared cache.
  const [password, setPassword] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);

  const refresh = () =>
    Promise.all([client.invalidateQueries({ queryKey: subsonicQuery().queryKey }), client.invalidateQueries({ queryKey: meQuery().queryKey })]);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setProblem(null);
    try {
      await work();
      await refresh();
    } catch (failure) {
      setProblem(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  if (subsonic.isPending) return <PageLoading />;
  if (subsonic.isError) return <ErrorCard error={subsonic.error} onRetry={() => void subsonic.refetch()} />;
  const details = subsonic.data;
  return (
    <>
      <p className="field-note">Stream your library in any Subsonic app on your phone or computer. Use an app password, not your sign-in password.</p>
      {[
        ["Server", details.serverUrl],
        ["Username", details.username],
      ].map(([label, value]) => (
        <div key={label} className="copy-line">
          <span className="setting-label copy-label">{label}</span>
          <code>{value}</code>
          <CopyButton text={String(value)} label={`Copy ${label.toLowerCase()}`} />
        </div>
      ))}
      <p className="field-note">
        {details.personalUrl ? `This is your personal address; only your account can sign in there. ${details.publicUrl} works too. ` : ""}
        Your email, {user?.email}, also works as the username.
      </p>
      {password ? (
        <div className="settings-form">
          <div className="setting-label">Your new app password</div>
          <div className="copy-line">
            <code>{password}</code>
            <CopyButton text={password} label="Copy app password" />
          </div>
          <p className="field-note">Copy it now. It is shown only once.</p>
        </div>
      ) : (
        <p>{details.hasAppPassword ? "You have an app password. Making a new one stops the old one from working." : "No app password yet."}</p>
      )}
      <div className="row-actions">
        <button
          type="button"
          className="button"
          disabled={busy}
          onClick={() => void run(async () => setPassword((await api.createAppPassword())?.password ?? null))}
        >
          {details.hasAppPassword || password ? "Make a new app password" : "Create app password"}
        </button>
        {(details.hasAppPassword || password) && (
          <button type="button" className="button" disabled={busy} onClick={() => setConfirmRemove(true)}>
            Remove
          </button>
        )}
      </div>
      <FormError>{problem}</FormError>
      <details className="setup-guides">
        <summary className="setting-label">Set up an app</summary>
        {SETUP_GUIDES.map((guide) => (
          <details key={guide.app} className="setup-guide">
            <summary>
              {guide.app} <span className="setting-note">({guide.where})</span>
            </summary>
            <ol>
              <li>{guide.steps[0]}</li>
              <li>{ENTER_DETAILS}</li>
              <li>{guide.steps[1]}</li>
            </ol>
          </details>
        ))}
      </details>
      {confirmRemove && (
        <Modal title="Remove the app password?" onClose={() => setConfirmRemove(false)}>
          <p>Apps using it stop working until you make a new one.</p>
          <DialogFooter>
            <button type="button" className="button" onClick={() => setConfirmRemove(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="button is-danger"
              disabled={busy}
              onClick={() =>
                void run(async () => {
                  await api.deleteAppPassword();
                  setPassword(null);
                  setConfirmRemove(false);
                })
              }
            >
              Remove
            </button>
          </DialogFooter>
        </Modal>
      )}
    </>
  );
}
