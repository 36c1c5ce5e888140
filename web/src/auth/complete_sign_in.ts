// After a sign-in or sign-up: the user is stored, and the page goes on to confirming the e-mail,
// to where the sign-in was opened from, or stays where it is.
import { useQueryClient } from "@tanstack/react-query";
import { useLocation, useNavigate } from "react-router";
import type { AuthStatus, User } from "../api/types";
import { storeSignedInUser } from "../cache/invalidation";
import { computeFlow, isAuthPath, isHouseholdJoinPath, mustConfirm, safeNext, saveFlow, stepPath } from "./flow";

export function useCompleteSignIn() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const location = useLocation();
  return (user: User) => {
    void storeSignedInUser(client, user);
    const status = client.getQueryData<AuthStatus>(["authStatus"]);
    // Where the flow ends: the page this sign-in stands in for, else the "next" parameter.
    const standsIn = !isAuthPath(location.pathname) && !isHouseholdJoinPath(location.pathname);
    const openedFrom = standsIn ? safeNext(`${location.pathname}${location.search}`) : null;
    const next = openedFrom ?? safeNext(new URLSearchParams(location.search).get("next"));
    if (mustConfirm(user, status)) {
      saveFlow({ ...computeFlow(status, user), next });
      navigate(stepPath("confirm"), { replace: true });
      return;
    }
    if (isAuthPath(location.pathname)) navigate(next ?? "/", { replace: true });
  };
}
