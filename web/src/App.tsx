// The application frame: for now the product name and what the program says about itself.
import { useEffect, useState } from "react";
import { invoke } from "./native/bridge";

interface DesktopInfo {
  version: string;
  platform: string;
}

type InfoState =
  | { kind: "loading" }
  | { kind: "ready"; info: DesktopInfo }
  | { kind: "failed"; message: string };

export function App() {
  const [state, setState] = useState<InfoState>({ kind: "loading" });

  useEffect(() => {
    let shown = true;
    invoke<DesktopInfo>("desktop_info").then(
      (info) => shown && setState({ kind: "ready", info }),
      (failure: unknown) => shown && setState({ kind: "failed", message: String(failure) }),
    );
    // An answer that arrives after the frame went away is ignored.
    return () => {
      shown = false;
    };
  }, []);

  return (
    <main className="frame">
      <h1 className="frame-title">Sonvella</h1>
      {state.kind === "ready" && (
        <p className="frame-info" data-testid="desktop-info">
          {state.info.version} · {state.info.platform}
        </p>
      )}
      {state.kind === "failed" && (
        <p className="frame-error" role="alert">
          {state.message}
        </p>
      )}
    </main>
  );
}
