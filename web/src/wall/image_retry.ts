// Scans and thumbnails come from a service that sometimes answers late or not at all the first
// time: a failed image is asked again a little later, with `try={n}` so that no cache hands back
// the failure, at most 4 times before it counts as failed.
export const IMAGE_RETRY_MS = 1200;
export const IMAGE_RETRIES = 4;

/** The address of the n-th ask again: `try={n}` added, or replacing an earlier one. */
export function retryAddress(url: string, attempt: number): string {
  const [path, hash = ""] = url.split("#", 2);
  const [base, query = ""] = path.split("?", 2);
  const kept = query.split("&").filter((part) => part !== "" && !part.startsWith("try="));
  kept.push(`try=${attempt}`);
  return `${base}?${kept.join("&")}${hash ? `#${hash}` : ""}`;
}

/**
 * Follows one image's failures: each one before the last asks again (`show` with the new address)
 * 1200 × n ms later; the fifth failure is final (`giveUp`). `stop` cancels a pending ask.
 */
export function imageRetries(url: string, show: (url: string) => void, giveUp: () => void) {
  let tries = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    failed() {
      if (tries >= IMAGE_RETRIES) return giveUp();
      tries += 1;
      const attempt = tries;
      timer = setTimeout(() => show(retryAddress(url, attempt)), IMAGE_RETRY_MS * attempt);
    },
    stop() {
      clearTimeout(timer);
    },
  };
}
