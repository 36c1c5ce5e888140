// Guards of the routes: who may see a page, and what the others see instead.
import type { ReactNode } from "react";
import { NotFoundPage } from "../pages/NotFoundPage";
import { SignInPromptPage } from "../pages/SignInPromptPage";
import { SimplePage } from "../pages/SimplePage";
import { useSession } from "./session";

/** With storage the page shows; a visitor gets the sign-in prompt with the guard's title. */
export function StorageGuard({ title, headline, children }: { title: string; headline?: string; children: ReactNode }) {
  const { storage, visitor } = useSession();
  if (storage) return <>{children}</>;
  if (visitor) return <SignInPromptPage title={title} headline={headline} />;
  return (
    <SimplePage title={title}>
      <p className="page-note">This needs a Kestle with room for your music.</p>
    </SimplePage>
  );
}

/** Any signed-in user; a visitor gets the sign-in prompt. */
export function UserGuard({ title, headline, children }: { title: string; headline?: string; children: ReactNode }) {
  const { visitor } = useSession();
  if (visitor) return <SignInPromptPage title={title} headline={headline} />;
  return <>{children}</>;
}

/** Administrators only; anyone else sees the not-found page. */
export function AdminGuard({ children }: { children: ReactNode }) {
  const { user } = useSession();
  return user?.isAdmin ? <>{children}</> : <NotFoundPage />;
}
