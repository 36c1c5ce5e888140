// Loading "/" afresh: after choosing a service address, connecting to or leaving an own server,
// and after a sign-out that must start the page empty. Tests replace `loadRootAfresh`. Never once
// the run that served this tab has ended: what its origin would load now isn't Sonvella.
import { tabRunEnded } from "./earlier_run";

export const pageLoad = {
  loadRootAfresh(): void {
    if (tabRunEnded()) return;
    window.location.assign("/");
  },
  reload(): void {
    if (tabRunEnded()) return;
    window.location.reload();
  },
};
