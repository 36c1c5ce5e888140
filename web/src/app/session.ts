// The facts every guard and the frame decide on: who is signed in, whether they have storage in
// the Kestle, and whether an own server stands in for the service.
import { useQuery } from "@tanstack/react-query";
import type { User } from "../api/types";
import { meQuery } from "../cache/keys";
import { isOwnServer } from "../own/connection";

export interface SessionFacts {
  user: User | null;
  visitor: boolean;
  /** Signed in, with online storage. */
  storage: boolean;
  own: boolean;
}

export function sessionFacts(user: User | null | undefined): SessionFacts {
  const signedIn = user ?? null;
  return { user: signedIn, visitor: signedIn === null, storage: Boolean(signedIn?.kestle), own: isOwnServer() };
}

export function useSession(): SessionFacts {
  const { data } = useQuery(meQuery());
  return sessionFacts(data);
}
