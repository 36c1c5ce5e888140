// The banner at the top of every page while the user's e-mail is not confirmed.
import { useState } from "react";
import { errorText } from "../../api/client";
import { api } from "../../api/methods";
import type { User } from "../../api/types";
import { toast } from "../../services/toast";
import { BusyLabel } from "../../ui/blocks";

export function ConfirmEmailBanner({ user, storage }: { user: User; storage: boolean }) {
  const [state, setState] = useState<"idle" | "sending" | "sent">("idle");
  const text = storage
    ? `Confirm your email so the account stays yours. The link went to ${user.email}.`
    : `Confirm your email to save albums and artists. The link went to ${user.email}.`;
  return (
    <div className="banner" role="region" aria-label="Confirm your email">
      <span>{state === "sent" ? "Sent. Check your inbox." : text}</span>
      {state !== "sent" && (
        <button
          type="button"
          className="button is-small"
          disabled={state === "sending"}
          onClick={async () => {
            setState("sending");
            try {
              await api.sendConfirmEmail();
              setState("sent");
            } catch (error) {
              setState("idle");
              toast(errorText(error), "error");
            }
          }}
        >
          <BusyLabel busy={state === "sending"} idle="Send the link again" working="Sending" />
        </button>
      )}
    </div>
  );
}
