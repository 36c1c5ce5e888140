// After a sign-in or sign-up: the user is stored, and the page goes on to confirming the e-mail,
// to where the sign-in was opened from, or stays where it is.
import { useQueryClient } from "@tanstack/react-query";
import { useLocation, useNavigate } from "react-router";
import type { AuthStatus, User } from "../api/types";
import { storeSignedInUser } from "../cache/invalidation";
import { computeFlow, isAuthPath, mustConfirm, safeNext, saveFlow, stepPath } from "./flow";

export function useCompleteSignIn() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const location = useLocation();
  return (user: User) => {
    void storeSignedInUser(client, user);
    const status = client.getQueryData<AuthStatus>(["authStatus"]);
    const next = safeNext(new URLSearchParams(location.search).get("next"));
    if (mustConfirm(user, status)) {
      saveFlow({ ...computeFlow(status, user), next });
      navigate(stepPath("confirm"), { replace: true });
      return;
    }
    if (isAuthPath(location.pathname)) navigate(next ?? "/", { replace: true });
  };
}
