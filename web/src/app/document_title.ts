// The document title: the page's title + " · Sonvella", or "Sonvella" alone.
import { useEffect } from "react";

export function documentTitle(title?: string | null): string {
  return title ? `${title} · Sonvella` : "Sonvella";
}

export function useDocumentTitle(title?: string | null): void {
  useEffect(() => {
    document.title = documentTitle(title);
  }, [title]);
}
