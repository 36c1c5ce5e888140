// A component of its own chunk that can be fetched ahead of its first use. React reveals a lazy
// component that suspended no sooner than 300 ms after it showed the fallback, so a panel drawn
// through `lazy` opens a third of a second late however quickly its chunk arrives; once the chunk
// is in, the component is drawn directly instead and opens in the frame after the click.
import { createElement, lazy, useRef, type ComponentType } from "react";

export type PreloadableComponent<P extends object> = ComponentType<P> & {
  /** Fetches the chunk now (again after a failure); the same promise for every call until then. */
  preload: () => Promise<unknown>;
};

export function preloadableLazy<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): PreloadableComponent<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<{ default: ComponentType<P> }> | undefined;
  const preload = () =>
    (loading ??= load().then(
      (module) => {
        loaded = module.default;
        return module;
      },
      (error: unknown) => {
        loading = undefined;
        throw error;
      },
    ));
  const Lazy = lazy(preload);
  function Preloadable(props: P) {
    // Chosen once per mount: turning from the lazy to the loaded one would mount the panel afresh.
    const shown = useRef<ComponentType<P>>(loaded ?? Lazy);
    return createElement(shown.current, props);
  }
  return Object.assign(Preloadable, { preload });
}
