// Your data: how full the Kestle is and what still fits, the export of the whole library, and the
// service's nightly backup (with the operator's controls for administrators).
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useRef } from "react";
import { ApiError, errorText } from "../api/client";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { backupQuery, backupRunsQuery, exportSummaryQuery, statsQuery } from "../cache/keys";
import { saveToDownloads } from "../offline/downloads";
import { albumEstimate, countLabel, formatDateTime, formatSize, share, whatFitsFormats } from "../services/format";
import { toast } from "../services/toast";
import { BusyLabel, ProgressBar } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { kestleUse } from "../online/status";
import { SettingsSection, SettingsShell } from "./SettingsShell";
import { setStored, useStored } from "./stored_choice";

const WHAT_FITS_KEY = "sonvella.whatFitsOpen";

export default function DataPage() {
  return (
    <SettingsShell current="data" title="Your data">
      <KestleUse />
      <Export />
      <Backup />
    </SettingsShell>
  );
}

/** The share of the Kestle in use: a quota of 0 is full once anything is in it. */
export function usedShare(usedBytes: number, quotaBytes: number): number {
  return share(usedBytes, quotaBytes);
}

function KestleUse() {
  const { user } = useSession();
  const stats = useQuery(statsQuery());
  const open = useStored(WHAT_FITS_KEY) === "1";
  if (stats.isPending) return <SettingsSection heading="Your Kestle"><PageLoading /></SettingsSection>;
  if (stats.isError) {
    return (
      <SettingsSection heading="Your Kestle">
        <ErrorCard error={stats.error} onRetry={() => void stats.refetch()} />
      </SettingsSection>
    );
  }
  // The statistics' own figures first; the user record's only where the statistics leave one out.
  const { used, quota, share: fraction } = kestleUse({
    usedBytes: stats.data?.usedBytes ?? user?.usedBytes,
    quotaBytes: typeof stats.data?.quotaBytes === "number" ? stats.data.quotaBytes : user?.quotaBytes,
  });
  const counts = (
    <p className="field-note">
      {countLabel(Number(stats.data?.tracks ?? 0), "track")} in {countLabel(Number(stats.data?.albums ?? 0), "album")}
    </p>
  );
  // Without a quota there is no share to show, and nothing to say what fits in.
  if (quota === null || fraction === null) {
    return (
      <SettingsSection heading="Your Kestle">
        <p>
          <span className="setting-label">{formatSize(used)} used</span>
        </p>
        {counts}
      </SettingsSection>
    );
  }
  const quotaText = formatSize(quota);
  const whole = albumEstimate(quota);
  const left = albumEstimate(quota - used);
  return (
    <SettingsSection heading="Your Kestle">
      <p>
        <span className="setting-label">
          {formatSize(used)} of {quotaText}
        </span>{" "}
        <span className="setting-note">{Math.round(fraction * 100)}% used</span>
      </p>
      <ProgressBar share={fraction} tone={fraction > 0.9 ? "warn" : "accent"} label="Kestle used" />
      {counts}
      <div>
        <button type="button" className="button is-quiet" aria-expanded={open} onClick={() => setStored(WHAT_FITS_KEY, open ? "0" : "1")}>
          {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
          What fits in {quotaText}
        </button>
      </div>
      {open && (
        <>
          <table className="what-fits">
            <thead>
              <tr>
                <th>Format</th>
                <th>One album</th>
                <th>Fits in {quotaText}</th>
                <th>Room left</th>
              </tr>
            </thead>
            <tbody>
              {whatFitsFormats.map((format) => (
                <tr key={format.id}>
                  <td>
                    <span className="setting-label">{format.label}</span> <span className="setting-note">{format.detail}</span>
                  </td>
                  <td>{format.album}</td>
                  <td>~{whole[format.id].toLocaleString("en-US")}</td>
                  <td>~{left[format.id].toLocaleString("en-US")}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="field-note">For a 45-minute album. Yours vary with length, and your files are kept exactly as uploaded.</p>
        </>
      )}
    </SettingsSection>
  );
}

function Export() {
  const summary = useQuery(exportSummaryQuery());
  const data = summary.data;
  return (
    <SettingsSection heading="Export">
      <p className="setting-label">Download your whole library</p>
      {summary.isError ? (
        <ErrorCard error={summary.error} onRetry={() => void summary.refetch()} />
      ) : summary.isPending ? (
        <PageLoading />
      ) : (
        <>
          <p className="field-note">
            {countLabel(Number(data?.tracks ?? 0), "track")} in {countLabel(Number(data?.albums ?? 0), "album")},{" "}
            {countLabel(Number(data?.playlists ?? 0), "playlist")}, {formatSize(Number(data?.totalBytes ?? 0))}
          </p>
          <p className="field-note">
            One zip with your files exactly as stored, in folders by artist and album (Artist/Album (Year)/01 Title.flac), the cover in each album,
            and your playlists as M3U files. A big library makes a big download, so use a good connection.
          </p>
          {Number(data?.tracks ?? 0) > 0 ? (
            <div>
              <button
                type="button"
                className="button is-primary"
                onClick={() => void saveToDownloads("/api/export.zip")}
              >
                Download everything
              </button>
            </div>
          ) : (
            <p>Nothing to export yet.</p>
          )}
        </>
      )}
    </SettingsSection>
  );
}

interface BackupRun {
  id?: string;
  status: "ok" | "failed" | "running";
  filesCopied: number;
  bytesCopied: number;
  errorCount: number;
  startedAt: string;
  finishedAt?: string | null;
  problems?: { reason: string; files: number; hint: string }[];
  errors?: string;
}

function runFigures(run: BackupRun): string {
  const parts = [countLabel(run.filesCopied, "file"), formatSize(run.bytesCopied)];
  if (run.errorCount > 0) parts.push(countLabel(run.errorCount, "problem"));
  return parts.join(", ");
}

function Backup() {
  const { user } = useSession();
  const admin = user?.isAdmin === true;
  const client = useQueryClient();
  const status = useQuery(backupQuery());
  const last: BackupRun | null = status.data?.lastRun ?? null;
  const running = last?.status === "running";
  const runs = useQuery({ ...backupRunsQuery(running), enabled: admin });
  const wasRunning = useRef(running);
  useEffect(() => {
    if (wasRunning.current && !running) void client.invalidateQueries({ queryKey: backupRunsQuery(false).queryKey });
    wasRunning.current = running;
  }, [running, client]);
  const start = useMutation({
    mutationFn: () => api.runBackup(),
    onSuccess: async () => {
      toast("Backup started");
      await Promise.all([client.invalidateQueries({ queryKey: backupQuery().queryKey }), client.invalidateQueries({ queryKey: backupRunsQuery(false).queryKey })]);
    },
    onError: async (failure) => {
      const code = failure instanceof ApiError ? failure.code : undefined;
      toast(
        code === "backup_running" ? "A backup is already running." : code === "backup_disabled" ? "No backup target is set up on the server." : errorText(failure),
        "error",
      );
      await client.invalidateQueries({ queryKey: backupQuery().queryKey });
    },
  });

  let body;
  if (status.isPending) body = <PageLoading />;
  else if (status.isError) body = <ErrorCard error={status.error} onRetry={() => void status.refetch()} />;
  else if (!status.data?.configured) {
    body = (
      <>
        <p className="setting-label">Not set up yet</p>
        <p className="field-note">
          {admin
            ? "Set BACKUP_DRIVER on the server to copy every file to a second place each night."
            : "The server admin can add a second storage target. Then a copy of every file is made each night."}
        </p>
      </>
    );
  } else {
    const data = status.data;
    body = (
      <>
        {running ? (
          <p className="setting-label backup-running">
            <span className="spinner is-small" aria-hidden="true" /> Backing up now, {countLabel(last.filesCopied, "file")} copied so far
          </p>
        ) : last ? (
          <p>
            <span className="setting-label">
              {last.status === "failed" ? "Last backup failed" : "Last backup finished"} {formatDateTime(last.finishedAt ?? last.startedAt)}
            </span>{" "}
            <span className="setting-note">
              {countLabel(last.filesCopied, "file")} copied ({formatSize(last.bytesCopied)})
              {last.errorCount > 0 ? `, ${countLabel(last.errorCount, "problem")}` : ""}
            </span>
          </p>
        ) : (
          <p className="setting-label">No backup yet</p>
        )}
        {last?.status === "failed" && (
          <p className="field-note">{data.lastOkAt ? `Last good backup ${formatDateTime(data.lastOkAt)}.` : "No backup has finished yet."}</p>
        )}
        {data.nextRunAt && <p className="field-note">Next backup {formatDateTime(data.nextRunAt)}</p>}
        {data.sameDevice && (
          <p className="field-note is-warning">
            Backups are on the same disk as your music. They protect against mistakes, not against losing the server. A cloud bucket (Backblaze B2
            or Cloudflare R2) covers that.
          </p>
        )}
        {!running && last && (last.problems ?? []).length > 0 && (
          <ul className="settings-rows">
            {last.problems!.map((problem) => (
              <li key={problem.reason} className="setting-text">
                <span className="setting-label">
                  {problem.reason} · {countLabel(problem.files, "file")}
                </span>
                <span className="setting-note">{problem.hint}</span>
              </li>
            ))}
          </ul>
        )}
        {admin && !running && last?.errors && (
          <details>
            <summary>Show details</summary>
            <pre className="backup-errors">{last.errors}</pre>
          </details>
        )}
        {admin && (
          <>
            <div>
              <button type="button" className="button" disabled={running || start.isPending} onClick={() => start.mutate()}>
                <BusyLabel busy={running} idle="Back up now" working="Backing up" />
              </button>
            </div>
            {(runs.data?.runs ?? []).length > 0 && (
              <div className="settings-form">
                <div className="setting-label">Recent runs</div>
                <ul className="settings-rows">
                  {(runs.data.runs as BackupRun[]).map((run) => (
                    <li key={run.id ?? run.startedAt} className="settings-row-item">
                      <span>{formatDateTime(run.startedAt)}</span>
                      <span className={`chip backup-${run.status}`}>{run.status === "ok" ? "Done" : run.status === "failed" ? "Failed" : "Running"}</span>
                      <span className="setting-note">{runFigures(run)}</span>
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </>
        )}
      </>
    );
  }
  return <SettingsSection heading="Backup">{body}</SettingsSection>;
}
