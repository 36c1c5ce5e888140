// Rules of the sign-in and sign-up screens: which paths they own, the "next" address they accept,
// link tokens, the sign-up flow kept across reloads, web-address handles and password checks.
import type { AuthStatus, User } from "../api/types";
import { sessionStorageArea } from "../services/storage";

export const AUTH_PATHS = ["/signin", "/signup", "/forgot", "/reset", "/join"];
export const HOUSEHOLD_JOIN_PATH = "/household/join";

const trimSlashes = (path: string) => (path.length > 1 ? path.replace(/\/+$/, "") : path);

export function isAuthPath(path: string): boolean {
  return AUTH_PATHS.includes(trimSlashes(path));
}

export function isHouseholdJoinPath(path: string): boolean {
  return trimSlashes(path) === HOUSEHOLD_JOIN_PATH;
}

/** "/search", or a discover album or artist page. */
export function isPublicPath(path: string): boolean {
  return trimSlashes(path) === "/search" || /^\/discover\/(album|artist)\/[^/]+\/?$/.test(path);
}

/** A path on this origin that sign-in may return to; anything else is ignored. */
export function safeNext(value: string | null | undefined): string | null {
  if (!value) return null;
  return /^\/(?!\/)[\w\-/]*(\?[\w\-=&]*)?$/.test(value) ? value : null;
}

/** The "token" of a link's fragment, when it is 16 to 200 letters, digits, "_" or "-". */
export function tokenFromFragment(hash: string): string | null {
  const token = new URLSearchParams(hash.replace(/^#/, "")).get("token")?.trim() ?? "";
  return /^[A-Za-z0-9_-]{16,200}$/.test(token) ? token : null;
}

export type Step = "account" | "confirm" | "address" | "album";

export const STEP_LABELS: Record<Step, string> = {
  account: "Account",
  confirm: "Confirm email",
  address: "Web address",
  album: "First album",
};

export interface SignupFlow {
  steps: Step[];
  next?: string | null;
  household?: boolean;
}

const FLOW_KEY = "sonvella.signup";

export function stepsFor(confirm: boolean, address: boolean): Step[] {
  return ["account", ...(confirm ? (["confirm"] as const) : []), ...(address ? (["address"] as const) : []), "album"];
}

export function readFlow(): SignupFlow | null {
  const flow = sessionStorageArea.getJson<SignupFlow>(FLOW_KEY);
  return flow && Array.isArray(flow.steps) ? flow : null;
}

export function saveFlow(flow: SignupFlow): void {
  sessionStorageArea.setJson(FLOW_KEY, flow);
}

export function clearFlow(): void {
  sessionStorageArea.remove(FLOW_KEY);
}

/** The flow of a user that exists already. */
export function computeFlow(status: AuthStatus | null | undefined, user: User): SignupFlow {
  return {
    steps: stepsFor(Boolean(status?.confirmsEmail) && user.createdVia === "signup", Boolean(status?.addressDomain)),
    household: user.createdVia === "household",
  };
}

export const stepPath = (step: Step) => `/welcome/${step}`;

/** Typing turned into a web-address handle: lower case, letters, digits and single hyphens, at most 40. */
export function handleFromText(typed: string): string {
  return typed
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[^a-z0-9-]+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-+/, "")
    .slice(0, 40);
}

export interface PasswordChecks {
  long: boolean;
  match: boolean;
}

export function passwordChecks(password: string, confirmation: string): PasswordChecks {
  return { long: password.length >= 8, match: password !== "" && password === confirmation };
}

export const SHORT_PASSWORD = "Use at least 8 characters for the password.";

const DAY_MS = 86_400_000;

/** A new account (by e-mail, under a day old) that still has to confirm its address. */
export function mustConfirm(user: User, status: AuthStatus | null | undefined, now = Date.now()): boolean {
  const created = Date.parse(user.createdAt);
  return (
    user.createdVia === "signup" &&
    user.emailConfirmed === false &&
    Boolean(status?.confirmsEmail) &&
    Number.isFinite(created) &&
    now - created < DAY_MS
  );
}
