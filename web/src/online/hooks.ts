// The page's side of the put-online commands: the one live status every view shares (asked every
// second and at every "online" event while something shows it), the summary of a selection, and
// the actions, each failure shown as a notice in the program's own words.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import {
  commandErrorText, libraryKestleCheck, onlineCancel, onlineDecide, onlineRetry, onlineStart, onlineStatus, onlineSummary,
} from "../native/commands";
import { subscribe } from "../native/events";
import { toast } from "../services/toast";
import { EMPTY_STATUS, type KestleCounts, type OnlineStatus, type OnlineSummary, type Selection } from "./status";

export const STATUS_EVERY_MS = 1000;
export const onlineStatusKey = ["online-status"] as const;

/** The queue's status; failures are ignored and the last answer stays. */
export function useOnlineStatus(enabled = true): OnlineStatus {
  const client = useQueryClient();
  useEffect(() => {
    if (!enabled) return;
    return subscribe("online", () => void client.invalidateQueries({ queryKey: onlineStatusKey }));
  }, [client, enabled]);
  const { data } = useQuery({
    queryKey: onlineStatusKey,
    queryFn: () => onlineStatus() as Promise<OnlineStatus>,
    refetchInterval: STATUS_EVERY_MS,
    staleTime: 0,
    retry: false,
    enabled,
  });
  return data ?? EMPTY_STATUS;
}

/** A selection's summary, asked again every time a view uses it. */
export function useOnlineSummary(selection: Selection, enabled: boolean) {
  return useQuery({
    queryKey: ["online-summary", selection],
    queryFn: () => onlineSummary(selection) as Promise<OnlineSummary>,
    staleTime: 0,
    gcTime: 0,
    retry: false,
    enabled,
  });
}

/**
 * The program's check of an album on this computer, with what the add dialog would send for the
 * local album it found (`toSend`), so an offer to add never opens a dialog with nothing new.
 */
export async function checkKestle(albumId: string): Promise<KestleCounts> {
  const counts = (await libraryKestleCheck(albumId)) as KestleCounts;
  if (!(counts.songs > 0)) return counts;
  const summary = (await onlineSummary({ albums: [counts.localAlbumId ?? albumId] })) as OnlineSummary;
  return { ...counts, toSend: summary.toSend };
}
export const startOnline = (selection: Selection, convert: string) => onlineStart(selection, convert) as Promise<number>;
export const decideOnline = (albumId: string, link: boolean) => onlineDecide(albumId, link);
export const retryOnline = () => onlineRetry();
export const cancelOnline = (albumId: string | null = null) => onlineCancel(albumId);

/** Runs an action, showing its failure as an error notice; answers whether it went through. */
export async function withNotice(action: () => Promise<unknown>): Promise<boolean> {
  try {
    await action();
    return true;
  } catch (failure) {
    toast(commandErrorText(failure), "error");
    return false;
  }
}
