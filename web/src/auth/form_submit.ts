// The sending state of a form: busy while its work runs, and the failure's text for the form's
// error line. A failure can be taken over (for example to show a button instead of the text).
import { useState } from "react";
import { errorText } from "../api/client";

export function useFormSubmit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  async function submit(work: () => Promise<void>, takeOver?: (failure: unknown) => boolean): Promise<void> {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (!takeOver?.(failure)) setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, setError, submit };
}
