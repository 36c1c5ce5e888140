// The rules a user name and a personal address (handle) must follow, checked before anything is
// sent, so a plainly bad value never reaches the service.

const USERNAME_PATTERN = /^[a-z0-9][a-z0-9._-]{1,31}$/;
const HANDLE_PATTERN = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;

const RESERVED_USERNAMES = new Set(
  ("admin administrator root support help sonvella system sysadmin staff moderator mod owner official security " +
    "abuse postmaster hostmaster webmaster noreply no-reply subsonic api www server guest anonymous null undefined").split(" "),
);

const RESERVED_HANDLES = new Set(
  ("www api app apps admin administrator mail email webmail smtp imap pop pop3 mx autoconfig autodiscover postmaster " +
    "hostmaster webmaster abuse noreply no-reply ftp sftp ssh vpn dns ns1 ns2 ns3 ns4 cdn static assets img images media " +
    "files upload uploads download downloads status health healthz metrics docs blog news help support security billing " +
    "account accounts settings music stream rest subsonic auth login signin signup register oauth sso acme tls ssl proxy " +
    "caddy sonvella root system server internal localhost dev staging stage test qa beta preview sandbox demo prod " +
    "production backup backups").split(" "),
);

export const USERNAME_INVALID = "Use 2 to 32 letters, numbers, dots, dashes or underscores";
export const USERNAME_RESERVED = "That username is reserved";
export const HANDLE_INVALID = "Use 3 to 40 lowercase letters, numbers or hyphens, not starting or ending with a hyphen";
export const HANDLE_RESERVED = "That address is reserved";

/** The value as it is checked and sent: trimmed and lower-cased. */
export const normalName = (value: string) => value.trim().toLowerCase();

/** The refusal of a user name, or null when it may be sent. */
export function usernameProblem(value: string): string | null {
  const name = normalName(value);
  if (!USERNAME_PATTERN.test(name)) return USERNAME_INVALID;
  if (RESERVED_USERNAMES.has(name)) return USERNAME_RESERVED;
  return null;
}

export function handleValid(handle: string): boolean {
  return handle.length >= 3 && handle.length <= 40 && HANDLE_PATTERN.test(handle) && !handle.includes("--");
}

export function handleReserved(handle: string): boolean {
  return RESERVED_HANDLES.has(handle);
}

/** The personal address with another handle in place of the current one (the handle follows "://"). */
export function addressWithHandle(address: string, current: string, next: string): string {
  const start = address.indexOf("://");
  if (start < 0) return address;
  const at = start + 3;
  return address.startsWith(current, at) ? address.slice(0, at) + next + address.slice(at + current.length) : address;
}
