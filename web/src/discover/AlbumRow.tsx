// A horizontal row of discover album cards with its heading, count and scroll buttons.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";
import { countLabel } from "../services/format";

const reducedMotion = () => {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
};

/** A horizontal row of cards with back and more buttons that move by 85% of its width. */
export function AlbumRow({ title, note, count, children }: { title: string; note?: string; count: number; children: React.ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  const scroll = (direction: number) =>
    row.current?.scrollBy({ left: direction * row.current.clientWidth * 0.85, behavior: reducedMotion() ? "auto" : "smooth" });
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    const links = [...(row.current?.querySelectorAll<HTMLAnchorElement>(".cover > a") ?? [])];
    const at = links.indexOf(document.activeElement as HTMLAnchorElement);
    if (at < 0) return;
    event.preventDefault();
    links[Math.max(0, Math.min(links.length - 1, at + (event.key === "ArrowRight" ? 1 : -1)))]?.focus();
  };
  return (
    <section className="discover-section" aria-label={title}>
      <header className="section-heading">
        <h2>{title}</h2>
        <span className="page-note">
          {countLabel(count, "album")}
          {note ? ` · ${note}` : ""}
        </span>
        <button type="button" className="icon-button" aria-label="Back" onClick={() => scroll(-1)}>
          <ChevronLeft size={18} aria-hidden="true" />
        </button>
        <button type="button" className="icon-button" aria-label="More" onClick={() => scroll(1)}>
          <ChevronRight size={18} aria-hidden="true" />
        </button>
      </header>
      <div className="discover-row" ref={row} onKeyDown={onKeyDown}>
        {children}
      </div>
    </section>
  );
}
