// The scan of this computer's folders as the library screens show it: the program's status, asked
// once and then followed through its "library" events, and the line that says how far it is.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { libraryStatus, type LibraryStatus } from "../native/commands";
import { useNativeEvent } from "../native/events";

export const LIBRARY_STATUS_KEY = ["library-status"] as const;

/** "Reading 120 of 4,000 songs…" once the scan knows how many, else "Looking through your folders…". */
export function scanProgressText(status: Pick<LibraryStatus, "done" | "total">): string {
  return status.total > 0 ? `Reading ${status.done} of ${status.total} songs…` : "Looking through your folders…";
}

/** The scan's status, kept up to date by the program's events; `onEvent` also hears each of them. */
export function useLibraryScan(onEvent?: (status: LibraryStatus) => void) {
  const client = useQueryClient();
  const scan = useQuery({ queryKey: LIBRARY_STATUS_KEY, queryFn: () => libraryStatus() });
  useNativeEvent<LibraryStatus>("library", (event) => {
    client.setQueryData(LIBRARY_STATUS_KEY, event.payload);
    onEvent?.(event.payload);
  });
  return scan;
}

/**
 * While a scan runs, the library page says how far it is: a large first scan lists what it has read
 * only every few seconds, and until the first of those the page is not simply empty or still.
 */
export function ScanProgress() {
  const scan = useLibraryScan();
  if (scan.data?.scanning !== true) return null;
  return (
    <p className="page-note scan-progress" role="status">
      {scanProgressText(scan.data)}
    </p>
  );
}
