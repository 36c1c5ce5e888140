// The onboarding after a new account, one step per address under "/welcome/": fix the e-mail,
// confirm it, pick a web address, add a first album.
import { useQuery } from "@tanstack/react-query";
import { Navigate, useLocation, useNavigate } from "react-router";
import { authStatusQuery, meQuery } from "../../cache/keys";
import { PageLoading } from "../../ui/loading";
import { clearFlow, computeFlow, readFlow, stepPath, type Step } from "../flow";
import { AccountStep } from "./AccountStep";
import { AddressStep } from "./AddressStep";
import { AlbumStep } from "./AlbumStep";
import { ConfirmStep } from "./ConfirmStep";
import type { StepProps } from "./step_props";

export function Onboarding() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const me = useQuery(meQuery());
  const status = useQuery(authStatusQuery());
  if (me.isPending || status.isPending) return <PageLoading full />;
  const user = me.data;
  if (!user) return <Navigate to="/signup" replace />;

  const flow = readFlow() ?? computeFlow(status.data, user);
  const step = pathname.replace(/^\/welcome\/?/, "").replace(/\/+$/, "") as Step;
  const index = flow.steps.indexOf(step);
  if (index < 0) {
    const first = flow.steps.find((s) => s !== "account");
    return <Navigate to={first ? stepPath(first) : "/"} replace />;
  }

  const finish = (address?: string) => {
    clearFlow();
    navigate(address ?? flow.next ?? (flow.household ? "/settings/household" : "/"), { replace: true });
  };
  const props: StepProps = {
    steps: flow.steps,
    step,
    next: () => (index + 1 < flow.steps.length ? navigate(stepPath(flow.steps[index + 1])) : finish()),
    back: index > 0 ? () => navigate(stepPath(flow.steps[index - 1])) : null,
    finish,
  };
  switch (step) {
    case "account":
      return <AccountStep {...props} user={user} />;
    case "confirm":
      return <ConfirmStep {...props} user={user} />;
    case "address":
      return <AddressStep {...props} user={user} domain={status.data?.addressDomain ?? ""} />;
    default:
      return <AlbumStep {...props} user={user} newAccountBytes={status.data?.newAccountBytes ?? 0} />;
  }
}
