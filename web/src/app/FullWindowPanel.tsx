// The panel that fills the window before the frame is shown (loading, offline, errors): the
// product's name above, the program's version and system below.
import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { desktopInfoQuery } from "../cache/keys";

export function FullWindowPanel({ children }: { children: ReactNode }) {
  const { data: info } = useQuery(desktopInfoQuery());
  return (
    <main className="full-window">
      <h1 className="full-window-title">Sonvella</h1>
      {children}
      {info && (
        <p className="full-window-info" data-testid="desktop-info">
          {info.version} · {info.platform}
        </p>
      )}
    </main>
  );
}
