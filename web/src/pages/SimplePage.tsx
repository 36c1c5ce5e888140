// A page of the frame with its title and heading; the screens of the library, search and
// settings fill these in.
import type { ReactNode } from "react";
import { useDocumentTitle } from "../app/document_title";

export function SimplePage({ title, heading, children }: { title: string; heading?: string; children?: ReactNode }) {
  useDocumentTitle(title);
  return (
    <section className="page">
      <h2 className="page-title">{heading ?? title}</h2>
      {children}
    </section>
  );
}
