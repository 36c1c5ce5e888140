// The router's error element: a chunk that can't load means the program was updated, and the page
// reloads itself once nothing is syncing or uploading; other errors are shown as they are.
import { useEffect } from "react";
import { useRouteError } from "react-router";
import { pageLoad } from "../services/page_load";
import { ErrorCard } from "../ui/ErrorCard";
import { FullWindowPanel } from "./FullWindowPanel";
import { isChunkLoadError, reloadForUpdate } from "./reload_for_update";

export const UPDATED_TEXT = "Sonvella was updated. It reloads by itself once nothing is syncing or uploading.";

export function RouteError({ inFrame = false }: { inFrame?: boolean }) {
  const error = useRouteError();
  const updated = isChunkLoadError(error);
  useEffect(() => {
    if (updated) reloadForUpdate();
  }, [updated]);
  const card = <ErrorCard error={updated ? new Error(UPDATED_TEXT) : error} onRetry={() => pageLoad.reload()} />;
  return inFrame ? <section className="page">{card}</section> : <FullWindowPanel>{card}</FullWindowPanel>;
}
