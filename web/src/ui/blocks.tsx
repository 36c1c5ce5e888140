// Small shared building blocks, so every screen has one look: empty state, progress bar, busy
// label, progress report, form error line, dialog footer, section heading, select field and the chips.
import type { ReactNode, SelectHTMLAttributes } from "react";
import { isHighResolution } from "../services/format";

export function EmptyState({ icon, title, children }: { icon?: ReactNode; title: string; children?: ReactNode }) {
  return (
    <div className="empty-state">
      {icon && <div className="empty-state-icon">{icon}</div>}
      <h2 className="empty-state-title">{title}</h2>
      {children && <div className="empty-state-text">{children}</div>}
    </div>
  );
}

export function ProgressBar({ share, tone = "accent", label }: { share: number; tone?: "accent" | "warn" | "danger" | "muted"; label?: string }) {
  const percent = Math.round(Math.min(1, Math.max(0, share)) * 100);
  return (
    <div className={`progress is-${tone}`} role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} aria-label={label}>
      <div className="progress-fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

/**
 * Work under way: a bar of the share done (a spinner while it is not known yet) and a line saying
 * how far it is. Inline beside other controls, or stacked under a heading.
 */
export function ProgressReport({
  share,
  label,
  text,
  layout = "inline",
  className,
}: {
  share: number | null;
  label: string;
  text: ReactNode;
  layout?: "inline" | "stacked";
  className?: string;
}) {
  return (
    <div className={["progress-report", `is-${layout}`, className].filter(Boolean).join(" ")}>
      {share === null ? <span className="spinner" role="status" aria-label={label} /> : <ProgressBar share={share} label={label} />}
      <span className="progress-report-text">{text}</span>
    </div>
  );
}

/** Shows the working text while busy, keeping the width of the longer of the two. */
export function BusyLabel({ busy, idle, working }: { busy: boolean; idle: string; working: string }) {
  return (
    <span className="busy-label">
      <span className={busy ? "is-hidden" : undefined} aria-hidden={busy}>
        {idle}
      </span>
      <span className={busy ? undefined : "is-hidden"} aria-hidden={!busy}>
        {working}
      </span>
    </span>
  );
}

// The wide primary button that submits a form, disabled and showing `working` while it is busy.
export function SubmitButton({ busy, idle, working }: { busy: boolean; idle: string; working: string }) {
  return (
    <button type="submit" className="button is-primary is-wide" disabled={busy}>
      <BusyLabel busy={busy} idle={idle} working={working} />
    </button>
  );
}

export function FormError({ children }: { children?: ReactNode }) {
  if (!children) return null;
  return (
    <p className="form-error" role="alert">
      {children}
    </p>
  );
}

export function DialogFooter({ children }: { children: ReactNode }) {
  return <div className="dialog-footer">{children}</div>;
}

export function SectionHeading({ title, note, action }: { title: string; note?: ReactNode; action?: ReactNode }) {
  return (
    <div className="section-heading">
      <div>
        <h2>{title}</h2>
        {note && <p className="section-note">{note}</p>}
      </div>
      {action}
    </div>
  );
}

export function SelectField(props: SelectHTMLAttributes<HTMLSelectElement>) {
  return <select {...props} className={`select ${props.className ?? ""}`.trim()} />;
}

/** The tooltip of a quality badge: high resolution for lossless files above 16 bits or 48 kHz. */
export function qualityTitle(badge: string, keepsEverySample: boolean): string {
  if (isHighResolution(badge, keepsEverySample)) return `${badge}, high resolution`;
  if (keepsEverySample) return `${badge}, lossless`;
  return badge;
}

export function QualityBadge({ badge, keepsEverySample }: { badge: string | null | undefined; keepsEverySample: boolean }) {
  if (!badge) return null;
  const high = isHighResolution(badge, keepsEverySample);
  return (
    <span className={high ? "chip quality-badge is-high" : "chip quality-badge"} title={qualityTitle(badge, keepsEverySample)}>
      {high && <span aria-hidden="true">• </span>}
      {badge}
    </span>
  );
}

export function OwnerChip({ name }: { name: string }) {
  return (
    <span className="chip owner-chip" title={`Shared by ${name}. You can listen, not download.`}>
      From {name}
    </span>
  );
}
