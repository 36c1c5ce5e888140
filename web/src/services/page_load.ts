// Loading "/" afresh: after choosing a service address, connecting to or leaving an own server,
// and after a sign-out that must start the page empty. Tests replace `loadRootAfresh`.

export const pageLoad = {
  loadRootAfresh(): void {
    window.location.assign("/");
  },
  reload(): void {
    window.location.reload();
  },
};
