// How command failures reach the screens that call them in a wrapper: the memory-card commands
// fail with "Name: message" and become errors of that name; the ripper's become errors whose
// message is the failure's text, with the failure kept as the cause.

/** "NotFoundError: The card isn't there" becomes a DOMException-like error named NotFoundError. */
export function namedError(failure: unknown): Error {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure);
  const match = /^([A-Za-z]+Error): (.*)$/s.exec(text);
  const error = new Error(match ? match[2] : text);
  if (match) error.name = match[1];
  return error;
}

export function ripperError(failure: unknown): Error {
  const message = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure);
  return new Error(message, { cause: failure });
}

/** Calls a command and turns its failure with the given wrapper. */
export async function wrapped<T>(call: () => Promise<T>, wrap: (failure: unknown) => Error): Promise<T> {
  try {
    return await call();
  } catch (failure) {
    throw wrap(failure);
  }
}
