// /household/join#token=…: a signed-in user looks at an invite and joins that household.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "react-router";
import { ApiError, errorText } from "../api/client";
import { api } from "../api/methods";
import { useLinkToken } from "../auth/link_token";
import { useSession } from "../app/session";
import { afterHouseholdChanged } from "../cache/invalidation";
import { householdInviteQuery, householdQuery } from "../cache/keys";
import { SimplePage } from "../pages/SimplePage";
import { toast } from "../services/toast";
import { BusyLabel, FormError } from "../ui/blocks";
import { PageLoading } from "../ui/loading";
import { householdDate } from "./household";

const DOES_NOT_WORK = "This invite does not work. It may be used, cancelled or expired. Ask for a new one.";

export default function HouseholdJoinPage() {
  const token = useLinkToken();
  const { user } = useSession();
  const client = useQueryClient();
  const navigate = useNavigate();
  const invite = useQuery({ ...householdInviteQuery(token ?? ""), enabled: token !== null });
  const state = useQuery({ ...householdQuery(), enabled: token !== null });
  const join = useMutation({
    mutationFn: () => api.joinHousehold(token ?? ""),
    onSuccess: async (answer) => {
      await afterHouseholdChanged(client, answer);
      toast(`You joined ${invite.data?.ownerName ?? "Someone"}'s household`);
      navigate("/settings/household", { replace: true });
    },
  });

  let body;
  if (token === null || invite.isError) {
    const error = invite.error;
    body = <p>{error instanceof ApiError && error.code !== "invite_invalid" ? errorText(error) : DOES_NOT_WORK}</p>;
  } else if (invite.isPending || state.isPending) {
    body = <PageLoading />;
  } else {
    const details = invite.data as { ownerName?: string; email: string; expiresAt?: string };
    const household = state.data;
    let next;
    if (details.email.toLowerCase() !== (user?.email ?? "").toLowerCase()) {
      next = (
        <p>
          This invite is for {details.email}. You are signed in as {user?.email}. Sign in with that email to accept it.
        </p>
      );
    } else if (household?.household) {
      next = <p>You are already in a household. Leave it first.</p>;
    } else if (household?.cooldownUntil) {
      next = <p>You left a household recently. You can join or start one again on {householdDate(household.cooldownUntil)}.</p>;
    } else {
      next = (
        <>
          <div>
            <button type="button" className="button is-primary" disabled={join.isPending} onClick={() => join.mutate()}>
              <BusyLabel busy={join.isPending} idle="Join the household" working="Joining" />
            </button>
          </div>
          <FormError>{join.isError ? errorText(join.error) : null}</FormError>
        </>
      );
    }
    body = (
      <>
        <p className="setting-label">
          {details.ownerName ?? "Someone"} invited {details.email} to their household.
        </p>
        <p className="page-note">
          Members listen to the music each person chooses to share. Nobody can download, sync or copy anyone else's music. You share nothing until
          you choose to. The invite works until {details.expiresAt ? householdDate(details.expiresAt) : ""}.
        </p>
        {next}
      </>
    );
  }
  return (
    <SimplePage title="Household invite">
      {body}
      <Link to="/">Go to your library</Link>
    </SimplePage>
  );
}
