// The one cache of server data, shared by every screen: its defaults (fresh time, retries, how long
// unwatched answers are kept) are set here, once, when the page loads.
import { QueryClient } from "@tanstack/react-query";
import { ApiError } from "../api/client";

export const FRESH_MS = 30_000;
export const UNWATCHED_MS = 300_000;
const MAX_RETRIES = 2;
const FIRST_RETRY_MS = 1000;
const LONGEST_RETRY_MS = 30_000;

/** Retries a failure twice, except a 401 (signed out) or a 404 (not there), which won't change. */
export function shouldRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError && (error.status === 401 || error.status === 404)) return false;
  return failureCount < MAX_RETRIES;
}

/** 1 s, doubled per failure, at most 30 s. */
export function retryDelay(failureCount: number): number {
  return Math.min(FIRST_RETRY_MS * 2 ** failureCount, LONGEST_RETRY_MS);
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: FRESH_MS,
        refetchOnWindowFocus: false,
        refetchOnReconnect: true,
        retry: shouldRetry,
        retryDelay,
        gcTime: UNWATCHED_MS,
      },
      mutations: { retry: false },
    },
  });
}

let pageClient: QueryClient | null = null;

/** The page's one cache, made on first use. */
export function queryClient(): QueryClient {
  return (pageClient ??= createQueryClient());
}
