// The panel every sign-in screen sits in: its title, the server it talks to, and the form.
import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { desktopInfoQuery } from "../cache/keys";
import { withoutScheme } from "../own/address";
import { isOwnServer, ownServerHost } from "../own/connection";

export function useServerHost(): string {
  const { data: info } = useQuery(desktopInfoQuery());
  if (isOwnServer()) return ownServerHost();
  return info?.server ? withoutScheme(info.server) : "";
}

/** Without a title the panel is headed by the product's name (the form below has its own heading). */
export function AuthPanel({ title, corner, children }: { title?: string; corner?: ReactNode; children: ReactNode }) {
  const host = useServerHost();
  return (
    <main className="auth">
      <div className="auth-panel">
        {corner && <div className="auth-corner">{corner}</div>}
        <h1 className={title ? "auth-title" : "auth-title is-brand"}>{title ?? "Sonvella"}</h1>
        {host && <p className="auth-host">{host}</p>}
        {children}
      </div>
    </main>
  );
}
