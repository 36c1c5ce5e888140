// Saves the ripper's settings one record at a time. Each change sends the whole record, so two
// saves in flight at once could land in either order and leave the older record on disk; here a
// change made while a save is out waits, and only the newest waiting record is sent after it.

export function settingsSaver<T>(save: (settings: T) => Promise<unknown>): (settings: T) => void {
  let inFlight = false;
  let pending: { settings: T } | null = null;

  const send = (settings: T) => {
    inFlight = true;
    // A failed save isn't shown: the next change sends the whole record again.
    save(settings)
      .catch(() => undefined)
      .finally(() => {
        inFlight = false;
        const next = pending;
        pending = null;
        if (next) send(next.settings);
      });
  };

  return (settings) => {
    if (inFlight) pending = { settings };
    else send(settings);
  };
}
