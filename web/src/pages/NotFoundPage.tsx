// The not-found page: for unknown paths, missing albums and pages this user may not see.
import { Link } from "react-router";
import { useDocumentTitle } from "../app/document_title";

export function NotFoundPage({ what = "page" }: { what?: string }) {
  useDocumentTitle("Not found");
  return (
    <section className="page not-found">
      <h2 className="page-title">This {what} is not here</h2>
      <p className="page-note">It may have been removed, or the link is wrong.</p>
      <Link className="button" to="/">
        Go home
      </Link>
    </section>
  );
}
