// The service administration page (/admin, administrators only): the overview, the accounts, the
// invite requests and the invites.
import { useQuery } from "@tanstack/react-query";
import { useDocumentTitle } from "../app/document_title";
import { adminUsersQuery } from "../cache/keys";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { AdminInviteRequests, AdminInvites } from "./AdminInvites";
import { AdminOverview } from "./AdminOverview";
import { AdminUsers } from "./AdminUsers";
import "../settings/settings.css";
import "./admin.css";

export default function AdminPage() {
  useDocumentTitle("Admin");
  const users = useQuery(adminUsersQuery());
  return (
    <section className="page admin-page">
      <h2 className="page-title">Admin</h2>
      <AdminOverview summary={users.data?.summary} />
      {users.isPending ? (
        <PageLoading />
      ) : users.isError ? (
        <ErrorCard error={users.error} onRetry={() => void users.refetch()} />
      ) : (
        <AdminUsers accounts={users.data?.users ?? []} summaryDays={users.data?.summary?.days ?? []} />
      )}
      <AdminInviteRequests />
      <AdminInvites />
    </section>
  );
}
