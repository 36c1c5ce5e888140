// The frame of every settings page: the page list at the side on wide windows (a "Settings" back
// link on narrow ones), the title, and the content in sections of a heading and a card.
import { ChevronLeft } from "lucide-react";
import type { ReactNode } from "react";
import { Link } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { outsideLinkProps } from "../services/outside_links";
import { policyLinks } from "./links";
import { listedPages, type SettingsPageId } from "./pages";
import "./settings.css";

export function PolicyLinks({ small = false }: { small?: boolean }) {
  return (
    <nav className={small ? "policy-links is-small" : "policy-links"} aria-label="Policies">
      {policyLinks.map((link) => (
        <a key={link.label} {...outsideLinkProps(link.href)}>
          {link.label}
        </a>
      ))}
    </nav>
  );
}

export function SettingsShell({ current, title, children }: { current: SettingsPageId; title: string; children: ReactNode }) {
  const { storage, own } = useSession();
  useDocumentTitle(title);
  return (
    <div className="settings-frame">
      <aside className="settings-side" aria-label="Settings pages">
        <h2 className="settings-side-title">Settings</h2>
        <nav className="settings-side-list">
          {listedPages({ storage, own }).map((page) => (
            <Link
              key={page.id}
              to={page.to}
              className={page.id === current ? "settings-side-item is-current" : "settings-side-item"}
              aria-current={page.id === current ? "page" : undefined}
            >
              {page.title}
            </Link>
          ))}
        </nav>
        <PolicyLinks small />
      </aside>
      <section className="page settings-content" data-settings-page={current}>
        <Link to="/settings" className="settings-back">
          <ChevronLeft size={16} aria-hidden="true" />
          Settings
        </Link>
        <h2 className="page-title">{title}</h2>
        {children}
      </section>
    </div>
  );
}

const anchorOf = (heading: string) =>
  heading
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");

/** One section of a settings page: its heading and a card; the anchor is given or made from the heading. */
export function SettingsSection({ heading, anchor, children }: { heading: string; anchor?: string; children: ReactNode }) {
  return (
    <section className="settings-section" id={anchor ?? anchorOf(heading)}>
      <h3 className="settings-section-title">{heading}</h3>
      <div className="settings-card panel">{children}</div>
    </section>
  );
}

/** A row of a card: a label with its note on the left, the control on the right. */
export function SettingRow({ label, note, children }: { label: ReactNode; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {note && <div className="setting-note">{note}</div>}
      </div>
      {children && <div className="setting-control">{children}</div>}
    </div>
  );
}

export const ON_OFF = [
  { value: "on", label: "On" },
  { value: "off", label: "Off" },
] as const;
export const SHOW_HIDE = [
  { value: "on", label: "Show" },
  { value: "off", label: "Hide" },
] as const;
