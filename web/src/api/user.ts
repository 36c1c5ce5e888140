// The signed-in user in the service's account answers: {user: …}, or the account record alone as
// some servers send it.
import { ApiError } from "./client";
import type { User } from "./types";

export function signedInUser(answer: unknown): User | null {
  if (typeof answer !== "object" || answer === null) return null;
  if ("user" in answer) return ((answer as { user: User | null }).user ?? null) as User | null;
  return typeof (answer as { id?: unknown }).id === "string" ? (answer as User) : null;
}

/** The user a sign-in, sign-up or confirmation answered; an answer without one is a failure. */
export function requireUser(answer: unknown): User {
  const user = signedInUser(answer);
  if (!user) throw new ApiError("Unexpected answer from Sonvella", 502, "bad_answer");
  return user;
}
