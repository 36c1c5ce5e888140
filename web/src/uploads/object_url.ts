// A picture in memory shown as an image: its object URL lives as long as the view that shows it.
// The picture may first have to be opened (a zip's entry).
import { useEffect, useState } from "react";

export function useObjectUrl(blob: Blob | null | undefined): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!blob) return setUrl(null);
    const made = URL.createObjectURL(blob);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [blob]);
  return url;
}

/** The object URL of what `open` gives (nothing while opening or when it fails). */
export function useOpenedUrl(open: (() => Promise<Blob>) | null | undefined, fallback: Blob | null): string | null {
  const [opened, setOpened] = useState<Blob | null>(null);
  useEffect(() => {
    setOpened(null);
    if (!open) return;
    let live = true;
    open().then((blob) => live && setOpened(blob), () => {});
    return () => {
      live = false;
    };
  }, [open]);
  return useObjectUrl(opened ?? fallback);
}
