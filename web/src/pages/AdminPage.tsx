// The service administration page (loaded on demand; administrators only).
import { useDocumentTitle } from "../app/document_title";

export default function AdminPage() {
  useDocumentTitle("Admin");
  return (
    <section className="page">
      <h2 className="page-title">Admin</h2>
    </section>
  );
}
