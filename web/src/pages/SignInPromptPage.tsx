// What a visitor sees on a page that needs an account: the page's title, its headline, and the
// ways in that this service offers. Every "Sign in" returns here afterwards.
import { useQuery } from "@tanstack/react-query";
import { Link, useLocation } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { authStatusQuery } from "../cache/keys";

export function signInAddress(returnTo: string): string {
  return `/signin?next=${encodeURIComponent(returnTo)}`;
}

export function AccountPanel() {
  const location = useLocation();
  const { data: status } = useQuery(authStatusQuery());
  const signIn = (
    <Link className="button" to={signInAddress(location.pathname + location.search)}>
      Sign in
    </Link>
  );
  if (status?.signupMode === "open") {
    return (
      <div className="account-panel">
        <Link className="button is-primary" to="/signup">
          Create an account
        </Link>
        {signIn}
      </div>
    );
  }
  if (status?.signupMode === "closed") {
    return (
      <div className="account-panel">
        <p>New accounts are closed on this server.</p>
        {signIn}
      </div>
    );
  }
  return (
    <div className="account-panel">
      {status?.freeAccounts && (
        <>
          <p>A free account keeps your wishlist, the artists you follow and the albums you own, on any device.</p>
          <Link className="button is-primary" to="/join">
            Create a free account
          </Link>
        </>
      )}
      {signIn}
    </div>
  );
}

export function SignInPromptPage({ title, headline }: { title: string; headline?: string }) {
  useDocumentTitle(title);
  return (
    <section className="page sign-in-prompt">
      <h2 className="page-title">{title}</h2>
      {headline && <p className="page-headline">{headline}</p>}
      <AccountPanel />
    </section>
  );
}
