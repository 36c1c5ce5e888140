// Checking a server address the user typed: its form, its scheme, and whether plain http is
// acceptable (only for a server on the home network).

export type AddressCheck = { ok: true; url: string } | { ok: false; error: string };

const WRONG = "That address does not look right.";
const ADDRESS = /^([a-z][a-z0-9+.-]*):\/\/([^/?#:@\s]+)(?::(\d{1,5}))?(\/[^\s]*)?$/i;
const HAS_SCHEME = /^[a-z0-9+.-]+:\/\//i;
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const LABEL = /^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/;

function ipv4Parts(host: string): number[] | null {
  const match = IPV4.exec(host);
  return match ? match.slice(1).map(Number) : null;
}

function isDnsName(host: string): boolean {
  if (host.length < 1 || host.length > 253) return false;
  return host.split(".").every((label) => label.length >= 1 && label.length <= 63 && LABEL.test(label));
}

/** A host on the home network: private, loopback, link-local or shared IPv4, localhost, *.local, or a name without a dot. */
export function isLocalHost(host: string): boolean {
  const parts = ipv4Parts(host);
  if (parts) {
    const [a, b] = parts;
    return (
      a === 10 ||
      a === 127 ||
      (a === 172 && b >= 16 && b <= 31) ||
      (a === 192 && b === 168) ||
      (a === 169 && b === 254) ||
      (a === 100 && b >= 64 && b <= 127)
    );
  }
  return host === "localhost" || host.endsWith(".local") || !host.includes(".");
}

export function checkServerAddress(typed: string, allowPlainHttp: boolean): AddressCheck {
  const trimmed = typed.trim();
  if (trimmed === "") return { ok: false, error: "Enter a server address." };
  const typedScheme = HAS_SCHEME.test(trimmed);
  const match = ADDRESS.exec(typedScheme ? trimmed : `https://${trimmed}`);
  if (!match) return { ok: false, error: WRONG };

  let scheme = match[1].toLowerCase();
  const host = match[2].toLowerCase();
  const port = match[3];
  const path = (match[4] ?? "").replace(/\/+$/, "").replace(/\/rest$/i, "").replace(/\/+$/, "");

  if (scheme !== "http" && scheme !== "https") return { ok: false, error: "Use an https:// or http:// address." };

  const parts = ipv4Parts(host);
  if (parts ? parts.some((p) => p > 255) : !isDnsName(host)) return { ok: false, error: WRONG };
  if (port !== undefined && (Number(port) < 1 || Number(port) > 65535)) return { ok: false, error: WRONG };

  const local = isLocalHost(host);
  if (!typedScheme && local) scheme = "http";
  if (scheme === "http" && !local && !allowPlainHttp) {
    return { ok: false, error: "Use https:// for a server outside your home network." };
  }

  const defaultPort = scheme === "https" ? "443" : "80";
  const portPart = port !== undefined && Number(port) !== Number(defaultPort) ? `:${Number(port)}` : "";
  return { ok: true, url: `${scheme}://${host}${portPart}${path}` };
}

/** True for an https address whose host is on the home network. */
export function isLocalHttps(address: string): boolean {
  const match = ADDRESS.exec(address.trim());
  return !!match && match[1].toLowerCase() === "https" && isLocalHost(match[2].toLowerCase());
}

/** The address without "http://" or "https://". */
export function withoutScheme(address: string): string {
  return address.replace(/^https?:\/\//i, "");
}
