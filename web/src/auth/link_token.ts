// Tokens of e-mailed links arrive in the address's fragment; they are read once and removed from
// the address at once, so the history doesn't keep them.
import { useEffect, useState } from "react";
import { tokenFromFragment } from "./flow";

export function useLinkToken(): string | null {
  const [token] = useState(() => tokenFromFragment(window.location.hash));
  useEffect(() => {
    if (window.location.hash) {
      window.history.replaceState(window.history.state, "", window.location.pathname + window.location.search);
    }
  }, []);
  return token;
}
