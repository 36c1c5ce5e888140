// The put-online screens: the album's status line, the queue panel, the sidebar line with its
// dialog, the "Add to Kestle" button and the one add dialog, hosted in the frame.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { CloudUpload } from "lucide-react";
import { useState } from "react";
import { createPortal } from "react-dom";
import { Link } from "react-router";
import { useSession } from "../app/session";
import { statsQuery } from "../cache/keys";
import { commandErrorText } from "../native/commands";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { closeAddToKestle, openAddToKestle, useAddToKestle, type AddToKestleRequest } from "./add_to_kestle";
import { cancelOnline, decideOnline, retryOnline, startOnline, useOnlineStatus, useOnlineSummary, withNotice } from "./hooks";
import { uploadConvert } from "./preferences";
import {
  albumOnlineState, albumOnlineText, attentionText, panelCanRetry, panelClearLabel, panelHeadline, panelShown, panelToGo, roomLeft,
  sidebarLine, startedNotice, summaryLines, type OnlineStatus, type Selection,
} from "./status";
import { WhatToStoreFieldset } from "./StoreChoices";
import "./online.css";

/** Disables the buttons while one action runs. */
function useBusy() {
  const [busy, setBusy] = useState(false);
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    await withNotice(action);
    setBusy(false);
  };
  return { busy, run };
}

/** The put-online line on an album page; nothing without a state. */
export function AlbumOnlineStatus({ album }: { album: { id: string; onlineState?: string | null; onlineError?: string | null } }) {
  const status = useOnlineStatus();
  const { busy, run } = useBusy();
  const state = albumOnlineState(status, album);
  if (!state) return null;
  const button = (label: string, action: () => Promise<unknown>, primary = false) => (
    <button key={label} type="button" className={primary ? "button is-small is-primary" : "button is-small"} disabled={busy} onClick={() => void run(action)}>
      {label}
    </button>
  );
  const actions = {
    sending: [],
    waiting: [button("Cancel", () => cancelOnline(album.id))],
    confirm: [button("Link them", () => decideOnline(album.id, true), true), button("Upload them anyway", () => decideOnline(album.id, false))],
    full: [button("Try again", retryOnline)],
    failed: [button("Try again", retryOnline)],
  }[state];
  return (
    <div className={`online-album is-${state}`} role="status">
      <CloudUpload aria-hidden size={16} />
      <span className="online-album-text">{albumOnlineText(state, status, album.onlineError)}</span>
      {actions.length > 0 && <span className="online-actions">{actions}</span>}
    </div>
  );
}

/** The queue as a whole: what is being sent, what waits, and the albums that need the user. */
export function OnlineQueuePanel({ status: given }: { status?: OnlineStatus }) {
  const polled = useOnlineStatus(given === undefined);
  const status = given ?? polled;
  const { busy, run } = useBusy();
  if (!panelShown(status)) return null;
  const toGo = panelToGo(status);
  return (
    <div className="online-panel">
      <div className="online-panel-head">{panelHeadline(status)}</div>
      {toGo && <div className="online-muted">{toGo}</div>}
      {status.attention.length > 0 && (
        <ul className="online-attention">
          {status.attention.map((item) => (
            <li key={`${item.albumId}-${item.state}`}>
              <Link to={`/albums/${encodeURIComponent(item.albumId)}`}>{item.album}</Link>: {attentionText(item)}
            </li>
          ))}
        </ul>
      )}
      <div className="online-actions">
        {panelCanRetry(status) && <button type="button" className="button is-small" disabled={busy} onClick={() => void run(retryOnline)}>Try again</button>}
        <button type="button" className="button is-small" disabled={busy} onClick={() => void run(() => cancelOnline())}>{panelClearLabel(status)}</button>
      </div>
    </div>
  );
}

/** The sidebar's line while anything goes online or needs the user; it opens the queue. */
export function OnlineSidebarLine() {
  const { user, storage, own } = useSession();
  const on = Boolean(user) && storage && !own;
  const status = useOnlineStatus(on);
  const [open, setOpen] = useState(false);
  const line = on ? sidebarLine(status) : null;
  if (!line && !open) return null;
  return (
    <>
      {line && (
        <button type="button" className={line.problem ? "online-side-line is-problem" : "online-side-line"} onClick={() => setOpen(true)}>
          <span className={line.problem ? "online-light is-problem" : "online-light"} aria-hidden="true" />
          <span>{line.text}</span>
        </button>
      )}
      {/* The sidebar is a layer of its own: the dialog is drawn over the whole page instead. */}
      {open && createPortal(
        <Modal title="Adding to your Kestle" onClose={() => setOpen(false)}>
          {panelShown(status) ? <OnlineQueuePanel status={status} /> : <p>Everything you chose is in your Kestle.</p>}
          <DialogFooter>
            <button type="button" className="button is-primary" onClick={() => setOpen(false)}>Done</button>
          </DialogFooter>
        </Modal>,
        document.body,
      )}
    </>
  );
}

/** A button that opens the add dialog; shown only to users with online storage. */
export function AddToKestleButton({ selection, name, label = "Add to Kestle" }: { selection: Selection; name: string; label?: string }) {
  const { storage, own } = useSession();
  if (!storage || own) return null;
  return (
    <button type="button" className="button is-small" onClick={() => openAddToKestle(selection, name)}>
      <CloudUpload aria-hidden size={16} /> {label}
    </button>
  );
}

function AddToKestleDialog({ request }: { request: AddToKestleRequest }) {
  const client = useQueryClient();
  const summary = useOnlineSummary(request.selection, true);
  const stats = useQuery(statsQuery());
  const [working, setWorking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const data = summary.data;
  const nothingNew = data !== undefined && data.toSend === 0;
  const start = async () => {
    setWorking(true);
    setFailure(null);
    try {
      const queued = await startOnline(request.selection, uploadConvert());
      closeAddToKestle();
      toast(startedNotice(Number(queued) || 0));
      void client.invalidateQueries({ queryKey: ["online-status"] });
    } catch (error) {
      setFailure(commandErrorText(error));
    } finally {
      setWorking(false);
    }
  };
  return (
    <Modal title={`Add ${request.name} to your Kestle`} onClose={closeAddToKestle} locked={working}>
      <div className="online-dialog">
        {summary.isPending && <p className="online-muted">Looking at the files…</p>}
        {summary.isError && <FormError>{commandErrorText(summary.error)}</FormError>}
        {data && summaryLines(data, roomLeft(stats.data as never)).map((line) => <p key={line}>{line}</p>)}
        {data && data.toSend > 0 && <WhatToStoreFieldset />}
        {failure && <FormError>{failure}</FormError>}
      </div>
      <DialogFooter>
        <button type="button" className="button" disabled={working} onClick={closeAddToKestle}>Cancel</button>
        <button type="button" className="button is-primary" disabled={working || !data || nothingNew} onClick={() => void start()}>
          {nothingNew ? "Nothing new to add" : "Add to Kestle"}
        </button>
      </DialogFooter>
    </Modal>
  );
}

/** The one add dialog of the page; mounted once in the frame. */
export function OnlineHost() {
  const request = useAddToKestle();
  return request ? <AddToKestleDialog key={JSON.stringify(request)} request={request} /> : null;
}
