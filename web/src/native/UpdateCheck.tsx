// "Check for updates": asks the program for a check and shows what came of it on the page, beside
// the program's own box: up to date, an update found, or what failed.
import { useState } from "react";
import { checkForUpdates } from "./commands";
import { useNativeEvent } from "./events";

export interface UpdateCheckOutcome {
  state: "none" | "found" | "failed";
  title: string;
  message: string;
}

export function UpdateCheck() {
  const [checking, setChecking] = useState(false);
  const [outcome, setOutcome] = useState<UpdateCheckOutcome | null>(null);
  useNativeEvent<UpdateCheckOutcome>("update-check", (event) => {
    setChecking(false);
    setOutcome(event.payload);
  });
  const check = async () => {
    setChecking(true);
    setOutcome(null);
    try {
      await checkForUpdates();
    } catch (failure) {
      setChecking(false);
      setOutcome({ state: "failed", title: "Couldn't check for updates", message: typeof failure === "string" && failure ? failure : "Something went wrong." });
    }
  };
  const line = outcome ? [outcome.title, outcome.message].filter(Boolean).join(": ") : "";
  return (
    <div className="update-check">
      <button type="button" className="button" disabled={checking} onClick={() => void check()}>
        {checking ? "Checking…" : "Check for updates"}
      </button>
      {line && (
        <p className={outcome?.state === "failed" ? "form-error" : "field-note"} role="status">
          {line}
        </p>
      )}
    </div>
  );
}
