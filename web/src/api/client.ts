// The one request function of the page: talks only to the page's own origin, which answers some
// paths itself and forwards the rest to the service, and turns every failure into an ApiError.
import { endTabRun, tabRunEnded } from "../services/earlier_run";

export const UNREACHABLE_MESSAGE = "Could not reach the server. Check your connection.";

/** A failed request: the service's text, the HTTP status (0 when no answer came) and its code. */
export class ApiError extends Error {
  readonly status: number;
  readonly code?: string;
  constructor(message: string, status: number, code?: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    if (code !== undefined) this.code = code;
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

export function isUnauthorized(error: unknown): boolean {
  return error instanceof ApiError && error.status === 401;
}

export function isNotFound(error: unknown): boolean {
  return error instanceof ApiError && error.status === 404;
}

/** The text to show for a failure. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string" && error !== "") return error;
  return "Something went wrong";
}

/** The header the program puts on its refusal of a page whose session it doesn't know. */
export const SESSION_REFUSED_HEADER = "X-Sonvella-Refused";
/** How the page begins a failure that never reached the service; the offline card leaves it out. */
export const OFFLINE_PREFIX = "Could not reach Sonvella.";

let unauthorizedHandler: () => void = () => {};
let sessionLostHandler: () => void = () => {};

/**
 * Installs the one handler called when the program refuses the page's session: it was started
 * again since this tab opened, and the tab's cookie is from its last run.
 */
export function setSessionLostHandler(handler: () => void): void {
  sessionLostHandler = handler;
}

/** Installs the one handler called on an unexpected 401 (the sign-in is gone). */
export function setUnauthorizedHandler(handler: () => void): void {
  unauthorizedHandler = handler;
}

export function notifyUnauthorized(): void {
  try {
    unauthorizedHandler();
  } catch (error) {
    console.error("sonvella: the sign-out handler failed", error);
  }
}

export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

function isFileLike(body: unknown): body is Blob {
  return typeof Blob !== "undefined" && body instanceof Blob;
}

function errorBody(parsed: unknown): { error?: string; code?: string } {
  if (typeof parsed !== "object" || parsed === null) return {};
  const { error, code } = parsed as { error?: unknown; code?: unknown };
  return {
    error: typeof error === "string" && error !== "" ? error : undefined,
    code: typeof code === "string" ? code : undefined,
  };
}

/** Sends one request to the page's own origin and answers the parsed JSON body (undefined when empty). */
export async function request<T = unknown>(
  method: Method,
  path: string,
  body?: unknown,
  signal?: AbortSignal,
): Promise<T> {
  // The run that served this tab is gone: nothing at its origin is asked again.
  if (tabRunEnded()) throw new ApiError(OFFLINE_PREFIX, 0, "offline");
  const init: RequestInit = { method, credentials: "same-origin", signal };
  if (isFileLike(body)) {
    init.headers = { "Content-Type": body.type || "application/octet-stream" };
    init.body = body;
  } else if (body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }

  let response: Response;
  let text: string;
  try {
    response = await fetch(path, init);
    text = await response.text();
  } catch {
    throw new ApiError(UNREACHABLE_MESSAGE, 0);
  }

  let parsed: unknown = undefined;
  if (text !== "") {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
  }

  // A later run on this port answers 421 to this tab's address (not its own), and a run that
  // doesn't know this tab's session refuses it: no call of this tab will work again.
  const refusedSession = response.status === 403 && response.headers.get(SESSION_REFUSED_HEADER) === "session";
  if (refusedSession || response.status === 421) {
    try {
      sessionLostHandler();
    } catch (error) {
      console.error("sonvella: the lost-session handler failed", error);
    }
    endTabRun();
    throw new ApiError(`${OFFLINE_PREFIX} ${refusedSession ? text.trim() : ""}`.trim(), response.status, "offline");
  }
  if (response.status < 200 || response.status > 299) {
    if (response.status === 401 && !path.startsWith("/api/auth/")) notifyUnauthorized();
    const { error, code } = errorBody(parsed);
    throw new ApiError(error ?? `Request failed (${response.status})`, response.status, code);
  }
  return parsed as T;
}

export const get = <T = unknown>(path: string, signal?: AbortSignal) => request<T>("GET", path, undefined, signal);
export const post = <T = unknown>(path: string, body: unknown = {}, signal?: AbortSignal) =>
  request<T>("POST", path, body, signal);
export const put = <T = unknown>(path: string, body: unknown = {}, signal?: AbortSignal) =>
  request<T>("PUT", path, body, signal);
export const patch = <T = unknown>(path: string, body?: unknown, signal?: AbortSignal) =>
  request<T>("PATCH", path, body, signal);
export const del = <T = unknown>(path: string, body?: unknown, signal?: AbortSignal) =>
  request<T>("DELETE", path, body, signal);

/** A 2xx answer that isn't a JSON object (a page's HTML, say) is a failure, not an empty answer. */
async function jsonObjectOf<T>(answer: Promise<unknown>): Promise<T> {
  const value = await answer;
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new ApiError("Unexpected answer from Sonvella", 502, "bad_answer");
  }
  return value as T;
}

export const getJsonObject = <T = unknown>(path: string) => jsonObjectOf<T>(get(path));
export const postForJsonObject = <T = unknown>(path: string, body: unknown) => jsonObjectOf<T>(post(path, body));

/** A path part, percent-encoded. */
export const part = (value: string | number) => encodeURIComponent(String(value));

/** "&place=…" unless the place is missing or "all". */
export const placeQuery = (place?: string | null) => (place && place !== "all" ? `&place=${place}` : "");

/** "&genre=…" (percent-encoded) when a genre is given. */
export const genreQuery = (genre?: string | null) => (genre ? `&genre=${encodeURIComponent(genre)}` : "");
