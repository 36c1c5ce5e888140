// The one gate for addresses that come from stores, news feeds and other sites: only web
// addresses (http and https) become links or frames, and nothing here ever throws, so a
// malformed address from outside leaves one link out instead of breaking a screen.

const WEB_SCHEMES = new Set(["http:", "https:"]);

/** Parses an outside address; undefined unless it is a well-formed http(s) address. */
export function parseOutsideAddress(address: unknown): URL | undefined {
  if (typeof address !== "string" || address.trim() === "") return undefined;
  try {
    const url = new URL(address.trim());
    return WEB_SCHEMES.has(url.protocol) ? url : undefined;
  } catch {
    return undefined;
  }
}

/** The address to link to, or undefined when it must not become a link. */
export function outsideLink(address: unknown): string | undefined {
  return parseOutsideAddress(address)?.href;
}

/** Anchor attributes for an outside link: a new window that does not get this page as its opener. */
export function outsideLinkProps(
  address: unknown,
): { href: string; target: "_blank"; rel: "noopener noreferrer" } | undefined {
  const href = outsideLink(address);
  return href === undefined ? undefined : { href, target: "_blank", rel: "noopener noreferrer" };
}

function isAppleStoreHost(host: string): boolean {
  return host === "apple.com" || host.endsWith(".apple.com");
}

function isAmazonHost(host: string): boolean {
  // amazon.com, www.amazon.co.uk, smile.amazon.de ...
  return /(^|\.)amazon\.[a-z]{2,3}(\.[a-z]{2})?$/.test(host);
}

/** A store link: a web address, with Apple's store losing its `app` parameter (it would open the app). */
export function storeLink(address: unknown): string | undefined {
  const url = parseOutsideAddress(address);
  if (!url) return undefined;
  if (isAppleStoreHost(url.hostname) && url.searchParams.has("app")) url.searchParams.delete("app");
  return url.href;
}

/** Whether the address is an Amazon link carrying an associate `tag`. */
export function carriesAmazonTag(address: unknown): boolean {
  const url = parseOutsideAddress(address);
  return !!url && isAmazonHost(url.hostname) && url.searchParams.has("tag");
}

/** Whether the address goes through the affiliate network's redirect host (configured by the service). */
export function throughAffiliateHost(address: unknown, redirectHost: string | undefined): boolean {
  if (!redirectHost) return false;
  const url = parseOutsideAddress(address);
  const host = redirectHost.toLowerCase();
  return !!url && (url.hostname === host || url.hostname.endsWith("." + host));
}

/** The commission disclosure for a set of store links, or undefined when none earns one. */
export function commissionNote(addresses: readonly unknown[], redirectHost?: string): string | undefined {
  const amazon = addresses.some(carriesAmazonTag);
  const network = addresses.some((a) => throughAffiliateHost(a, redirectHost));
  if (amazon && network)
    return "As an Amazon Associate we earn from qualifying purchases. Other store links here may earn me a commission too.";
  if (amazon) return "As an Amazon Associate we earn from qualifying purchases.";
  if (network) return "We may earn a commission when you buy through these links.";
  return undefined;
}

/** Bandcamp's embedded album player; undefined unless the album id is digits only. */
export function bandcampPlayerAddress(albumId: unknown, dark: boolean): string | undefined {
  const id = typeof albumId === "number" && Number.isSafeInteger(albumId) ? String(albumId) : albumId;
  if (typeof id !== "string" || !/^[0-9]+$/.test(id)) return undefined;
  const background = dark ? "1c1c1c" : "ffffff";
  return (
    "https://bandcamp.com/EmbeddedPlayer/album=" +
    id +
    "/size=large/bgcol=" +
    background +
    "/linkcol=ff5a1f/tracklist=false/artwork=small/transparent=true/"
  );
}

/** The service's video frame for one video id (percent-encoded); undefined without a web service address or id. */
export function videoFrameAddress(serviceAddress: unknown, videoId: unknown): string | undefined {
  const base = parseOutsideAddress(serviceAddress);
  if (!base || typeof videoId !== "string" || videoId === "") return undefined;
  return base.origin + "/embed/video?v=" + encodeURIComponent(videoId);
}

/**
 * Pictures load only from this origin: a path such as "/api/…". An outside address, a
 * protocol-relative one ("//host") or one the browser would read as such ("/\\host") gives undefined,
 * so the view shows its placeholder.
 */
export function originImage(address: unknown): string | undefined {
  if (typeof address !== "string" || !address.startsWith("/")) return undefined;
  return address.startsWith("//") || address.startsWith("/\\") ? undefined : address;
}
