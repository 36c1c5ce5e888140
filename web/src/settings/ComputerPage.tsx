// This computer: the program's version and update check, the music folders of the local library
// with their online state and automatic uploads, and where downloaded albums go.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { desktopInfoQuery, libraryFoldersQuery } from "../cache/keys";
import {
  commandErrorText,
  libraryAddFolder,
  libraryRemoveFolder,
  libraryRescan,
  onlineAutoFolders,
  onlineSetAuto,
  onlineSummary,
  type LibraryFolder,
} from "../native/commands";
import { scanProgressText, useLibraryScan } from "../library/scan_progress";
import { UpdateCheck } from "../native/UpdateCheck";
import { countLabel } from "../services/format";
import { toast } from "../services/toast";
import { AddToKestleButton } from "../online/OnlineScreens";
import { uploadConvert } from "../online/preferences";
import { SelectField } from "../ui/blocks";
import { SettingsSection, SettingsShell } from "./SettingsShell";
import { folderName, setDownloadFolder, useDownloadFolder } from "../offline/download_folder";

const foldersKey = libraryFoldersQuery().queryKey;
const autoKey = ["online-auto-folders"] as const;

/** Runs a command; its failure shows as a toast. */
async function command<T>(run: () => Promise<T>): Promise<T | undefined> {
  try {
    return await run();
  } catch (failure) {
    toast(commandErrorText(failure), "error");
    return undefined;
  }
}

/**
 * A reading of this page that fails says so in a toast with the failure text, once per failure:
 * otherwise its control would just be missing, or show unticked, without a word.
 */
function useFailureToast(query: { error: unknown; errorUpdatedAt: number }): void {
  const { error, errorUpdatedAt } = query;
  useEffect(() => {
    if (error) toast(commandErrorText(error), "error");
    // Once per failure: a new failure has a new time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [errorUpdatedAt]);
}

export default function ComputerPage() {
  return (
    <SettingsShell current="computer" title="This computer">
      <AppSection />
      <SettingsSection heading="Music on this computer" anchor="folders">
        <p className="field-note">
          Music in these folders shows in your library and plays from this computer, with or without internet. New folders and audio files
          you put in them show up by themselves; unzip zips first. Nothing is moved, and nothing goes to your Kestle until you add it. When
          you edit an album, the files are changed and the old version is kept for 30 days.
        </p>
        <Folders />
      </SettingsSection>
    </SettingsShell>
  );
}

function AppSection() {
  const info = useQuery(desktopInfoQuery(true));
  return (
    <SettingsSection heading="Sonvella app" anchor="app">
      <p>
        {info.data?.version ? `Version ${info.data.version}. ` : ""}
        Sonvella checks for updates every hour.
      </p>
      <div>
        <UpdateCheck />
      </div>
    </SettingsSection>
  );
}

interface AutoFolder {
  folder: string;
  convert: string;
}

function Folders() {
  const client = useQueryClient();
  const folders = useQuery(libraryFoldersQuery());
  const auto = useQuery({ queryKey: autoKey, queryFn: async () => ((await onlineAutoFolders()) ?? []) as AutoFolder[] });
  const scan = useLibraryScan((status) => {
    if (!status.scanning) void client.invalidateQueries({ queryKey: foldersKey });
  });
  useFailureToast(auto);
  useFailureToast(scan);
  const [picking, setPicking] = useState(false);

  const list = folders.data ?? [];
  const autoFolders = new Set((auto.data ?? []).map((entry) => entry.folder));
  const scanning = scan.data?.scanning === true;
  const add = async () => {
    setPicking(true);
    const added = await command(() => libraryAddFolder());
    setPicking(false);
    if (added) await client.invalidateQueries({ queryKey: foldersKey });
  };
  return (
    <>
      {folders.isError && <p className="form-error">{commandErrorText(folders.error)}</p>}
      {list.length > 0 && (
        <ul className="settings-rows">
          {list.map((folder) => (
            <FolderRow key={folder.path} folder={folder} auto={autoFolders.has(folder.path)} />
          ))}
        </ul>
      )}
      <DownloadFolder folders={list} />
      <div className="row-actions">
        <button type="button" className="button" disabled={picking} onClick={() => void add()}>
          Add a folder
        </button>
        {list.length > 0 && (
          <button type="button" className="button" disabled={scanning} onClick={() => void command(() => libraryRescan())}>
            Look again
          </button>
        )}
      </div>
      {scanning && (
        <p className="field-note" aria-live="polite">
          {scanProgressText(scan.data ?? { done: 0, total: 0 })}
        </p>
      )}
      {!scanning && scan.data?.error && (
        <p className="form-error" role="alert">
          {scan.data.error}
        </p>
      )}
    </>
  );
}

function FolderRow({ folder, auto }: { folder: LibraryFolder; auto: boolean }) {
  const client = useQueryClient();
  // The box follows the click at once; the list fetched again settles it.
  const [pending, setPending] = useState<boolean | null>(null);
  const setAuto = async (on: boolean) => {
    setPending(on);
    const convert = uploadConvert();
    await command(() => onlineSetAuto(folder.path, on, convert));
    await client.invalidateQueries({ queryKey: autoKey });
    setPending(null);
  };
  const remove = async () => {
    await command(() => libraryRemoveFolder(folder.path));
    await client.invalidateQueries({ queryKey: foldersKey });
  };
  return (
    <li className="settings-row-item folder-row">
      <span className="setting-text">
        <span className="setting-label" title={folder.path}>
          {folder.name}
        </span>
        <span className="setting-note">
          {folder.available
            ? `${countLabel(folder.albums, "album")}, ${countLabel(folder.tracks, "song")} · ${folder.path}`
            : `Not connected · ${folder.path}`}
        </span>
        <label className="checkbox-line setting-note">
          <input type="checkbox" checked={pending ?? auto} onChange={(event) => void setAuto(event.target.checked)} />
          Upload new music in this folder to my Kestle
        </label>
      </span>
      <span className="row-actions">
        {folder.available && <FolderOnlineState folder={folder} />}
        <button
          type="button"
          className="icon-button"
          aria-label={`Remove ${folder.name} from the library`}
          title="Remove from the library (the files stay)"
          onClick={() => void remove()}
        >
          <Trash2 size={18} aria-hidden="true" />
        </button>
      </span>
    </li>
  );
}

interface OnlineSummary {
  songs: number;
  online: number;
  queued: number;
  unavailable: number;
}

/** A folder's share in the Kestle: nothing while unknown or empty. */
export function onlineStateText(summary: OnlineSummary | undefined): { text: string; done: boolean; partial?: boolean } | null {
  if (!summary || summary.songs === 0) return null;
  const songs = countLabel(summary.songs, "song");
  if (summary.online + summary.queued + summary.unavailable >= summary.songs) {
    return summary.queued > 0 ? { text: `Adding ${songs}`, done: false } : { text: "All in your Kestle", done: true };
  }
  return summary.online > 0 ? { text: `${summary.online.toLocaleString("en-US")} of ${songs} in your Kestle`, done: false, partial: true } : null;
}

/** The folder's put-online button: none while unknown, empty or all in (or on its way). */
export function folderAddLabel(summary: OnlineSummary | undefined): string | null {
  if (!summary || summary.songs === 0) return null;
  if (summary.online + summary.queued + summary.unavailable >= summary.songs) return null;
  return summary.online > 0 ? "Add the rest" : "Add to Kestle";
}

function FolderOnlineState({ folder }: { folder: LibraryFolder }) {
  const summary = useQuery({
    queryKey: ["online-summary", { folder: folder.path }] as const,
    queryFn: async () => (await onlineSummary({ folder: folder.path })) as OnlineSummary,
  });
  useFailureToast(summary);
  const state = onlineStateText(summary.data);
  const addLabel = folderAddLabel(summary.data);
  return (
    <>
      {state && (
        <span className={`folder-online${state.done ? " is-done" : ""}${state.partial ? " is-partial" : ""}`}>
          {state.done && <Check size={16} aria-hidden="true" />}
          {state.text}
        </span>
      )}
      {addLabel && <AddToKestleButton selection={{ folder: folder.path }} name={folder.name} label={addLabel} />}
    </>
  );
}

function DownloadFolder({ folders }: { folders: LibraryFolder[] }) {
  const current = useDownloadFolder();
  useFailureToast(current);
  if (!current.data) return null;
  const { path, defaultPath } = current.data;
  const paths = folders.map((folder) => folder.path);
  const choices = paths.includes(defaultPath) ? paths : [defaultPath, ...paths];
  const shown = choices.includes(path) ? path : defaultPath;
  const choose = async (chosen: string) => {
    await command(() => setDownloadFolder(chosen === defaultPath ? null : chosen));
  };
  return (
    <div className="settings-form">
      <div className="field">
        <label htmlFor="download-folder">Albums you download from your Kestle go to</label>
        <SelectField id="download-folder" value={shown} onChange={(event) => void choose(event.target.value)}>
          {choices.map((choice) => (
            <option key={choice} value={choice}>
              {folderName(choice)}
              {choice === defaultPath ? " (default)" : ""}
            </option>
          ))}
        </SelectField>
      </div>
      <p className="field-note">
        As their original files, in a folder per album with the cover, so they play offline and in other apps. Download one with the arrow next
        to the heart on its page.
      </p>
    </div>
  );
}
