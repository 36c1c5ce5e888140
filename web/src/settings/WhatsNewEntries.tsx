// One entry of what's new as the Updates page and the pop-up show it.
import { entryDate, type WhatsNewEntry } from "./whats_new";

export function WhatsNewItem({ entry, isNew }: { entry: WhatsNewEntry; isNew: boolean }) {
  return (
    <article className="whats-new-entry">
      <div className="whats-new-meta">
        {isNew && (
          <span className="whats-new-new">
            <span className="whats-new-light" aria-hidden="true" />
            New
          </span>
        )}
        <span>{entryDate(entry.date)}</span>
        {entry.version && <span>· Desktop {entry.version}</span>}
      </div>
      <h4 className="whats-new-title">
        {entry.title}
        {entry.desktopOnly && <span className="chip">Desktop app</span>}
      </h4>
      {entry.lines.map((line) => (
        <p key={line} className="whats-new-line">
          {line}
        </p>
      ))}
    </article>
  );
}
