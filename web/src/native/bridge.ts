// The page's transport to the native program: named commands as POST /__ipc/<name> on our own origin,
// and the program's events over one server-sent-events stream per page.
import { endTabRun, onTabRunEnded, tabRunEnded } from "../services/earlier_run";

/** What a handler receives for each event the program emits. */
export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => void;

/** A raw-bytes call: the body goes out as application/octet-stream with the given extra headers. */
export interface InvokeOptions {
  body?: ArrayBuffer | Uint8Array;
  headers?: Record<string, string>;
  /** The call may outlive the page (a page going away sends what it must not lose). */
  keepalive?: boolean;
}

export type Invoke = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
  options?: InvokeOptions,
) => Promise<T>;
export type Listen = <T = unknown>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;

export interface Bridge {
  invoke: Invoke;
  listen: Listen;
  /**
   * Closes the event stream while the page is hidden in the browser's back/forward cache: a cached
   * page that held it would keep one of the few connections the browser opens to our origin.
   */
  suspend(): void;
  /** Opens the stream again for a page shown from that cache, when anything listens. */
  resume(): void;
  /** Called each time the stream is open again after a suspension: what came meanwhile was missed. */
  onResumed(listener: () => void): () => void;
}

/** The few browser facilities the bridge needs; tests hand in fakes. */
export interface BridgeEnvironment {
  /** Whether the run that served this tab has ended, and the mark that it has. */
  runEnded?: () => boolean;
  endRun?: () => void;
  /** Calls the listener when the run ends; answers the function that stops it. */
  onRunEnded?: (listener: () => void) => () => void;
  fetch: typeof fetch;
  createEventSource: (url: string) => EventSource;
  invokeKey: () => string;
  /**
   * This run's mark, from the entry page: only the program and its pages know it, and the page
   * never sends it. Each command answer of the run carries it.
   */
  runMark?: () => string;
  /** "main" for the program's own top-level page; the shell grants its plugin commands to it only. */
  windowLabel?: () => string | null;
}

const COMMAND_PATH = "/__ipc/";
const EVENTS_PATH = "/__events";
/** What a command says when the program can't be reached at all: it may be stopped, or starting. */
export const UNREACHABLE = "Could not reach the server. Check your connection.";
// Command names are lower case with underscores; plugin commands read "plugin:name|command".
const COMMAND_NAME = /^[A-Za-z0-9_.:|-]+$/;
const STREAM_CLOSED = 2; // EventSource.CLOSED: the browser will not reconnect by itself
const MISDIRECTED = 421; // a later run on this port: this tab's address isn't its own
const RUN_MARK_HEADER = "X-Sonvella-Run";

export function createBridge(environment: BridgeEnvironment): Bridge {
  let cachedKey: string | null = null;
  const key = () => (cachedKey ??= environment.invokeKey());

  async function invoke<T>(
    name: string,
    args: Record<string, unknown> = {},
    options?: InvokeOptions,
  ): Promise<T> {
    // A name that is not a plain command would change the request path; no command answers it.
    if (!COMMAND_NAME.test(name)) throw `Command ${name} not found`;
    // Nothing at the origin of a run that has ended is Sonvella: it is asked nothing.
    if (environment.runEnded?.()) throw UNREACHABLE;
    const raw = options?.body !== undefined;
    const label = environment.windowLabel?.() ?? null;
    const own: Record<string, string> = { "X-Sonvella-Invoke-Key": key(), ...(label ? { "X-Sonvella-Window": label } : {}) };
    const init: RequestInit = {
      method: "POST",
      headers: raw
        ? { ...options?.headers, "Content-Type": "application/octet-stream", ...own }
        : { "Content-Type": "application/json", ...own },
      body: raw ? (options!.body as BodyInit) : JSON.stringify(args),
      ...(options?.keepalive ? { keepalive: true } : {}),
    };
    let response: Response;
    try {
      response = await environment.fetch(COMMAND_PATH + name, init);
    } catch {
      throw UNREACHABLE;
    }
    if (response.status === MISDIRECTED) {
      environment.endRun?.();
      throw UNREACHABLE;
    }
    return (await readAnswer(name, response)) as T;
  }

  // Whether the run that served this tab still answers as itself: its own answer to a command,
  // marked with this run's mark, which the tab had from its entry page. Whatever else serves the
  // port by now (another user, who could answer any command's form) never learnt the mark.
  async function runAnswers(): Promise<boolean> {
    if (environment.runEnded?.()) return false;
    const mark = environment.runMark?.() ?? "";
    try {
      const response = await environment.fetch(COMMAND_PATH + "desktop_info", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": key() },
        body: "{}",
      });
      return response.ok && mark !== "" && response.headers.get(RUN_MARK_HEADER) === mark;
    } catch {
      return false;
    }
  }

  // One stream carries every event; handlers of each event name run in the order they subscribed.
  const handlers = new Map<string, Set<EventHandler>>();
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  // Lets a listen waiting on a stream that was closed for the cache go on: its handler is kept and
  // hears the stream opened on the page's return.
  let releaseWaiting: (() => void) | null = null;
  // Fails a listen waiting on a stream that is closed because the run ended before it opened.
  let failOpening: (() => void) | null = null;
  let suspended = false;
  const resumeListeners = new Set<() => void>();

  function dispatch(message: MessageEvent) {
    let data: unknown;
    try {
      data = JSON.parse(String(message.data));
    } catch {
      console.error("sonvella: an event that is not JSON was ignored");
      return;
    }
    if (!isNativeEvent(data)) {
      console.error("sonvella: an event without a name was ignored");
      return;
    }
    const subscribers = handlers.get(data.event);
    if (!subscribers) return;
    // A copy, so a handler that unsubscribes (itself or another) doesn't disturb this delivery.
    for (const handler of [...subscribers]) {
      try {
        handler({ event: data.event, payload: data.payload });
      } catch (error) {
        // One failing screen must not keep the event from the others.
        console.error(`sonvella: a handler of "${data.event}" failed`, error);
      }
    }
  }

  function connect(): Promise<void> {
    // A stream the browser gave up on (closed) is replaced; one that is reconnecting is kept.
    if (source && opened && source.readyState !== STREAM_CLOSED) return opened;
    if (environment.runEnded?.()) return Promise.reject("Could not subscribe to the program's events.");
    const stream = environment.createEventSource(EVENTS_PATH);
    source = stream;
    stream.onmessage = dispatch;
    let wasOpen = false;
    let askedAfterRefusal = false;
    opened = new Promise<void>((resolve, reject) => {
      releaseWaiting = resolve;
      failOpening = () => reject("Could not subscribe to the program's events.");
      stream.addEventListener(
        "open",
        () => {
          wasOpen = true;
          resolve();
        },
        { once: true },
      );
      stream.addEventListener("error", () => {
        if (wasOpen) {
          // The program keeps the stream open for as long as it runs: the browser's own retries
          // would knock at this origin for good after it stopped. Asked once instead, it is either
          // still there (the stream is opened again) or gone, and the tab says so.
          stream.close();
          if (source === stream) {
            source = null;
            opened = null;
          }
          // Events sent while the stream was down are lost: the screens catch up once it is back.
          void runAnswers().then((alive) => {
            if (!alive) environment.endRun?.();
            else if (handlers.size > 0) connect().then(catchUp, () => {});
          });
        } else {
          if (stream.readyState === STREAM_CLOSED) reject("Could not subscribe to the program's events.");
          // A stream that never opened may have come after its run ended (the program stopped
          // while it was on its way): asked once, as for a stream that breaks, so that the tab
          // learns of the end now rather than at its next call.
          if (!askedAfterRefusal) {
            askedAfterRefusal = true;
            void runAnswers().then((alive) => {
              if (!alive) environment.endRun?.();
            });
          }
        }
      });
    });
    opened.catch(() => {
      if (source === stream) {
        source = null;
        opened = null;
      }
    });
    return opened;
  }

  // Closes the stream, open or still trying to open; the next connect makes a new one.
  function dropStream() {
    const stream = source;
    source = null;
    opened = null;
    stream?.close();
  }

  function suspend() {
    suspended = true;
    dropStream();
    releaseWaiting?.();
    releaseWaiting = null;
  }

  // A stream that found nobody listening is retried by the browser every few seconds, until it
  // opens or is closed: once the run has ended, that would knock at the dead origin by itself.
  environment.onRunEnded?.(() => {
    dropStream();
    failOpening?.();
    failOpening = null;
  });

  function resume() {
    if (!suspended) return;
    suspended = false;
    if (handlers.size === 0) return;
    connect().then(catchUp, () => {});
  }

  // Tells the screens that events may have been missed (the page sat in the back/forward cache, or
  // its stream was down a while), so they ask again for what they show.
  function catchUp() {
    for (const listener of [...resumeListeners]) {
      try {
        listener();
      } catch (error) {
        console.error("sonvella: catching up after the page came back failed", error);
      }
    }
  }

  function onResumed(listener: () => void): () => void {
    resumeListeners.add(listener);
    return () => void resumeListeners.delete(listener);
  }

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    // Resolving only once the stream is open means that whatever the program emits after this
    // promise settles reaches the handler (but for a page hidden in the back/forward cache
    // meanwhile, whose screens catch up through onResumed).
    if (!suspended) await connect();
    // Each subscription is its own entry, so the same function subscribed twice is two subscriptions.
    const entry: EventHandler = (e) => handler(e as NativeEvent<T>);
    let subscribers = handlers.get(event);
    if (!subscribers) handlers.set(event, (subscribers = new Set()));
    subscribers.add(entry);
    return () => {
      subscribers.delete(entry);
      if (subscribers.size === 0 && handlers.get(event) === subscribers) handlers.delete(event);
    };
  }

  return { invoke, listen, suspend, resume, onResumed };
}

async function readAnswer(name: string, response: Response): Promise<unknown> {
  const type = (response.headers.get("Content-Type") ?? "").split(";")[0].trim().toLowerCase();
  let bytes: ArrayBuffer;
  try {
    bytes = await response.arrayBuffer();
  } catch {
    throw UNREACHABLE;
  }
  if (response.ok) {
    if (type === "application/octet-stream") return bytes;
    const text = new TextDecoder().decode(bytes);
    if (text === "") return null;
    if (type !== "application/json") return text;
    try {
      return JSON.parse(text);
    } catch {
      throw `The answer to ${name} could not be read.`;
    }
  }
  // A failure's body is its JSON value (a user sentence for every failure the program makes); the
  // caller receives that value as it is. A body that is not JSON is passed on as its text.
  const text = new TextDecoder().decode(bytes);
  if (text === "") throw `Command ${name} failed (status ${response.status}).`;
  let failure: unknown;
  try {
    failure = JSON.parse(text);
  } catch {
    failure = text;
  }
  throw failure;
}

function isNativeEvent(value: unknown): value is NativeEvent {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { event?: unknown }).event === "string"
  );
}

function readMeta(name: string): string {
  const meta = document.querySelector<HTMLMetaElement>(`meta[name="${name}"]`);
  return meta?.content ?? "";
}

let pageBridge: Bridge | null = null;

function bridge(): Bridge {
  if (pageBridge) return pageBridge;
  const made = (pageBridge = createBridge({
    fetch: (input, init) => fetch(input, init),
    createEventSource: (url) => new EventSource(url),
    invokeKey: () => readMeta("sonvella-invoke-key"),
    runMark: () => readMeta("sonvella-run"),
    runEnded: tabRunEnded,
    endRun: endTabRun,
    onRunEnded: onTabRunEnded,
    // A frame of our own origin is not the main window, whatever it loads.
    windowLabel: () => (window.top === window ? "main" : null),
  }));
  // Every pagehide, whether or not the page is kept: a page the browser keeps is frozen with what
  // it holds, and the stream of one it drops goes anyway. Both Chromium's back/forward cache and
  // WebKit's page cache say "persisted" on the way back.
  if (typeof window !== "undefined") {
    window.addEventListener("pagehide", () => made.suspend());
    window.addEventListener("pageshow", (event) => {
      if (event.persisted) made.resume();
    });
  }
  return made;
}

/** Calls a native command; rejects with the command's failure value (normally a user sentence). */
export const invoke: Invoke = (name, args, options) => bridge().invoke(name, args, options);

/** Subscribes to a native event; resolves with the function that ends the subscription. */
export const listen: Listen = (event, handler) => bridge().listen(event, handler);

/**
 * Hears each return of the page from the browser's back/forward cache, once its events flow
 * again: the listener asks the program for what the events it missed would have told.
 */
export const onPageResumed = (listener: () => void): (() => void) => bridge().onResumed(listener);

declare global {
  interface Window {
    __SONVELLA__?: Pick<Bridge, "invoke" | "listen">;
  }
}

/** Makes the bridge reachable from the console and from the browser tests. */
export function exposeBridge(): void {
  window.__SONVELLA__ = { invoke, listen };
}
