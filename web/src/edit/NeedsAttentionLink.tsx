// "Needs attention": from the library and the home page to the albums a release was found for.
import { useQuery } from "@tanstack/react-query";
import { Link } from "react-router";
import { useSession } from "../app/session";
import { needsInfoQuery } from "../cache/keys";

export function NeedsAttentionLink() {
  const { storage, own } = useSession();
  const needs = useQuery({ ...needsInfoQuery(), enabled: storage && !own, retry: false });
  const count = ((needs.data?.albums ?? []) as { suggestions?: unknown[] }[]).filter((entry) => (entry.suggestions ?? []).length > 0).length;
  if (count === 0) return null;
  return (
    <Link className="button is-small" to="/clean-up?kind=needs_info">
      Needs attention <span className="chip">{count.toLocaleString("en-US")}</span>
    </Link>
  );
}
