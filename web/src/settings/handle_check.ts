// Checking a new personal address while it is typed: asked 300 ms after the last key, only for a
// valid handle other than the current one; an answer serves that handle for 10 s, and a failed
// check is not tried again.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { ApiError, errorText } from "../api/client";
import { api } from "../api/methods";
import { HANDLE_INVALID, HANDLE_RESERVED, handleReserved, handleValid } from "./account_rules";

export const CHECK_DELAY_MS = 300;

export interface HandleStatus {
  text: string;
  tone: "none" | "ok" | "bad" | "checking";
}

export interface HandleAnswer {
  handle: string;
  available: boolean;
  reason?: string | null;
}

/** The status line under the field, in its order of precedence. */
export function handleStatus(handle: string, current: string, answer: HandleAnswer | undefined, failure: unknown): HandleStatus {
  if (handle === "") return { text: "", tone: "none" };
  if (handle === current) return { text: "This is your address now", tone: "none" };
  if (!handleValid(handle)) return { text: HANDLE_INVALID, tone: "bad" };
  if (handleReserved(handle)) return { text: HANDLE_RESERVED, tone: "bad" };
  if (failure) {
    const limited = failure instanceof ApiError && failure.code === "rate_limited";
    return { text: limited ? "Too many checks. Wait a minute." : errorText(failure), tone: "bad" };
  }
  if (answer && answer.handle === handle) {
    if (answer.available) return { text: "Available", tone: "ok" };
    if (answer.reason === "taken") return { text: "That address is taken", tone: "bad" };
    if (answer.reason === "reserved") return { text: HANDLE_RESERVED, tone: "bad" };
    return { text: HANDLE_INVALID, tone: "bad" };
  }
  return { text: "Checking", tone: "checking" };
}

export function useDebounced<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);
  return settled;
}

export function useHandleCheck(handle: string, current: string): HandleStatus {
  const settled = useDebounced(handle, CHECK_DELAY_MS);
  const asked = settled === handle && handle !== current && handleValid(handle);
  const check = useQuery({
    queryKey: ["handleAvailable", settled] as const,
    queryFn: () => api.handleAvailable(settled),
    enabled: asked,
    staleTime: 10_000,
    gcTime: 10_000,
    retry: false,
    retryOnMount: false,
  });
  const mine = asked && check.data?.handle === handle ? check.data : undefined;
  const failure = asked && check.isError ? check.error : null;
  return handleStatus(handle, current, mine, failure);
}
