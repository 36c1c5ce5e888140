// The toast messages: short notes at the bottom of the window. At most three are listed; an info
// toast leaves after 3.5 s, an error or one that offers an action after 6 s, or when dismissed.

export type ToastTone = "info" | "error";

/** A button a toast offers beside its text (for example showing a saved file); it closes the toast. */
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
  action?: ToastAction;
}

const MAX_SHOWN = 3;
const INFO_MS = 3500;
const ERROR_MS = 6000;

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<() => void>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function changed(list: Toast[]) {
  toasts = list;
  for (const listener of [...listeners]) listener();
}

/** Shows a toast; answers its id. One with an action stays as long as an error, so it can be reached. */
export function toast(text: string, tone: ToastTone = "info", action?: ToastAction): number {
  const id = nextId++;
  const kept = toasts.slice(-(MAX_SHOWN - 1));
  for (const gone of toasts) if (!kept.includes(gone)) clearTimer(gone.id);
  changed([...kept, action ? { id, text, tone, action } : { id, text, tone }]);
  timers.set(
    id,
    setTimeout(() => dismissToast(id), tone === "error" || action ? ERROR_MS : INFO_MS),
  );
  return id;
}

function clearTimer(id: number) {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
}

export function dismissToast(id: number): void {
  clearTimer(id);
  if (toasts.some((t) => t.id === id)) changed(toasts.filter((t) => t.id !== id));
}

export function currentToasts(): Toast[] {
  return toasts;
}

export function subscribeToasts(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
