// The e-mail confirmation link, shown signed in or not.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { Link } from "react-router";
import { ApiError, errorText } from "../api/client";
import { confirmEmailQuery, meQuery } from "../cache/keys";
import { PageLoading } from "../ui/loading";
import { AuthPanel } from "./AuthPanel";
import { useLinkToken } from "./link_token";

const DAY_MS = 86_400_000;

export function ConfirmEmailScreen() {
  const token = useLinkToken();
  const client = useQueryClient();
  const [openedAt] = useState(() => Date.now());
  const me = useQuery(meQuery());
  const confirmed = useQuery({ ...confirmEmailQuery(token ?? ""), enabled: token !== null });

  useEffect(() => {
    if (confirmed.isSuccess) void client.invalidateQueries({ queryKey: ["me"] });
  }, [client, confirmed.isSuccess]);

  const toDiscover = (
    <Link className="button" to="/search">
      Go to Discover
    </Link>
  );
  if (!token || confirmed.isError) {
    const error = confirmed.error;
    const detail =
      error instanceof ApiError && error.status !== 404
        ? errorText(error)
        : "It may be incomplete, or a newer link was sent. Sign in and use the newest email, or send a new link from the banner at the top.";
    return (
      <AuthPanel title="This link does not work">
        <p>{detail}</p>
        {toDiscover}
      </AuthPanel>
    );
  }
  if (confirmed.isPending) return <PageLoading full />;

  const { email, kestle } = confirmed.data;
  const user = me.data ?? null;
  const created = user ? Date.parse(user.createdAt) : NaN;
  if (kestle && Number.isFinite(created) && openedAt - created < DAY_MS) {
    return (
      <AuthPanel title="Email confirmed">
        <p>
          Thanks. {email} is confirmed. If sign-up is open in another tab, it moves on by itself, so you can close this one.
        </p>
        <Link className="button is-primary" to="/welcome/address">
          Continue sign-up
        </Link>
      </AuthPanel>
    );
  }
  if (kestle) {
    return (
      <AuthPanel title="Email confirmed">
        <p>Thanks. {email} is confirmed. You can upload your music now.</p>
        <Link className="button is-primary" to="/upload">
          Upload music
        </Link>
        <Link className="button" to="/">
          Go to Home
        </Link>
      </AuthPanel>
    );
  }
  return (
    <AuthPanel title="Email confirmed">
      <p>Thanks. {email} is confirmed, so your wishlist, follows and albums you own are kept.</p>
      {toDiscover}
    </AuthPanel>
  );
}
