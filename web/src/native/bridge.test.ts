import { describe, expect, it, vi } from "vitest";
import { createBridge, type NativeEvent } from "./bridge";

interface Call {
  url: string;
  init: RequestInit;
}

function answering(response: () => Response) {
  const calls: Call[] = [];
  const fetchFake = (async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return response();
  }) as unknown as typeof fetch;
  return { calls, fetchFake };
}

// A strict stand-in for the browser's EventSource: one instance per connection, driven by the test.
class FakeEventSource extends EventTarget {
  static made: FakeEventSource[] = [];
  readyState = 0;
  onmessage: ((message: MessageEvent) => void) | null = null;
  constructor(readonly url: string) {
    super();
    FakeEventSource.made.push(this);
  }
  open() {
    this.readyState = 1;
    this.dispatchEvent(new Event("open"));
  }
  fail(permanently: boolean) {
    this.readyState = permanently ? 2 : 0;
    this.dispatchEvent(new Event("error"));
  }
  send(data: string) {
    this.onmessage?.(new MessageEvent("message", { data }));
  }
  close() {
    this.readyState = 2;
  }
}

function bridgeWith(
  fetchFake: typeof fetch = answering(() => new Response(null)).fetchFake,
  windowLabel?: () => string | null,
  run: { ended: boolean; listeners?: Set<() => void> } = { ended: false },
) {
  FakeEventSource.made = [];
  return createBridge({
    fetch: fetchFake,
    createEventSource: (url) => new FakeEventSource(url) as unknown as EventSource,
    invokeKey: () => "key-1",
    runMark: () => "run-1",
    windowLabel,
    runEnded: () => run.ended,
    endRun: () => {
      if (run.ended) return;
      run.ended = true;
      for (const listener of run.listeners ?? []) listener();
    },
    onRunEnded: (listener) => {
      (run.listeners ??= new Set()).add(listener);
      return () => void run.listeners?.delete(listener);
    },
  });
}

const json = (status: number, body: string) =>
  new Response(body, { status, headers: { "Content-Type": "application/json" } });

// The program's answer: every command answer of a run carries the run's mark.
const ownAnswer = (mark: string) =>
  new Response('{"version":"0.4.74","platform":"linux"}', {
    status: 200,
    headers: { "Content-Type": "application/json", "X-Sonvella-Run": mark },
  });

describe("invoke", () => {
  it("posts the arguments as JSON with the invoke key to the command's path", async () => {
    const { calls, fetchFake } = answering(() => json(200, '{"version":"0.4.74","platform":"linux"}'));
    const { invoke } = bridgeWith(fetchFake);

    await expect(invoke("desktop_info")).resolves.toEqual({ version: "0.4.74", platform: "linux" });
    await invoke("library_remove_album", { id: "a1", keepInKestle: true });

    expect(calls.map((c) => c.url)).toEqual(["/__ipc/desktop_info", "/__ipc/library_remove_album"]);
    expect(calls[0].init.method).toBe("POST");
    expect(calls[0].init.headers).toEqual({
      "Content-Type": "application/json",
      "X-Sonvella-Invoke-Key": "key-1",
    });
    expect(calls[0].init.body).toBe("{}");
    expect(JSON.parse(calls[1].init.body as string)).toEqual({ id: "a1", keepInKestle: true });
  });

  it("names the main window on calls from the top-level page only", async () => {
    const { calls, fetchFake } = answering(() => json(200, '"0.4.74"'));
    let label: string | null = "main";
    const { invoke } = bridgeWith(fetchFake, () => label);
    await invoke("plugin:app|version");
    label = null;
    await invoke("plugin:app|version");
    expect(calls.map((c) => (c.init.headers as Record<string, string>)["X-Sonvella-Window"])).toEqual(["main", undefined]);
  });

  it("sends raw bytes as they are, with the caller's headers, and answers bytes as an ArrayBuffer", async () => {
    const { calls, fetchFake } = answering(
      () => new Response(new Uint8Array([0, 255, 7]), { headers: { "Content-Type": "application/octet-stream" } }),
    );
    const { invoke } = bridgeWith(fetchFake);
    const chunk = new Uint8Array([1, 2, 3, 250]);

    const answer = await invoke<ArrayBuffer>("fs_write_chunk", {}, { body: chunk, headers: { "x-write-id": "w7" } });

    expect(calls[0].init.body).toBe(chunk);
    expect(calls[0].init.headers).toEqual({
      "x-write-id": "w7",
      "Content-Type": "application/octet-stream",
      "X-Sonvella-Invoke-Key": "key-1",
    });
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer)]).toEqual([0, 255, 7]);
  });

  it.each([
    ["a JSON string stays that string", () => json(404, '"Command nope not found"'), "Command nope not found"],
    ["a JSON value other than a string is passed on", () => json(500, '{"name":"NotFoundError"}'), { name: "NotFoundError" }],
    ["a body that is not JSON is passed on as text", () => new Response("Forbidden", { status: 403 }), "Forbidden"],
    ["an empty body names the command and status", () => new Response("", { status: 503 }), "Command nope failed (status 503)."],
  ])("rejects a failed command: %s", async (_, response, failure) => {
    const { invoke } = bridgeWith(answering(response).fetchFake);
    await expect(invoke("nope")).rejects.toEqual(failure);
  });

  it.each([
    ["null", json(200, "null"), null],
    ["an empty body", new Response("", { status: 200 }), null],
  ])("answers null for %s", async (_, response, answer) => {
    const { invoke } = bridgeWith(answering(() => response).fetchFake);
    await expect(invoke("stop")).resolves.toBe(answer);
  });

  it("turns a request that never reached the program into the connection sentence", async () => {
    const failing = (async () => {
      throw new TypeError("Failed to fetch");
    }) as unknown as typeof fetch;
    const { invoke } = bridgeWith(failing);
    await expect(invoke("drives")).rejects.toBe("Could not reach the server. Check your connection.");
  });

  it("refuses a name that would change the request path without sending anything", async () => {
    const { calls, fetchFake } = answering(() => json(200, "1"));
    const { invoke } = bridgeWith(fetchFake);
    await expect(invoke("../healthz")).rejects.toBe("Command ../healthz not found");
    await expect(invoke("a?b=1")).rejects.toBe("Command a?b=1 not found");
    await expect(invoke("plugin:app|version")).resolves.toBe(1);
    expect(calls.map((c) => c.url)).toEqual(["/__ipc/plugin:app|version"]);
  });
});

describe("listen", () => {
  const message = (event: string, payload: unknown) => JSON.stringify({ event, payload });

  it("shares one stream and resolves once it is open", async () => {
    const { listen } = bridgeWith();
    let settled = false;
    const first = listen("library", () => {}).then(() => (settled = true));
    const second = listen("online", () => {});
    await Promise.resolve();
    expect(settled).toBe(false);

    FakeEventSource.made[0].open();
    await Promise.all([first, second]);
    expect(FakeEventSource.made.map((s) => s.url)).toEqual(["/__events"]);
  });

  it("delivers each event to its own subscribers, in the order the program sent them", async () => {
    const { listen } = bridgeWith();
    const seen: string[] = [];
    const subscriptions = Promise.all([
      listen<{ n: number }>("library-changed", (e) => seen.push(`a:${e.event}:${e.payload.n}`)),
      listen<{ n: number }>("library-changed", (e) => seen.push(`b:${e.event}:${e.payload.n}`)),
      listen<string>("download", (e) => seen.push(`c:${e.payload}`)),
    ]);
    const stream = FakeEventSource.made[0];
    stream.open();
    await subscriptions;

    stream.send(message("library-changed", { n: 1 }));
    stream.send(message("download", "done"));
    stream.send(message("library-changed", { n: 2 }));
    stream.send(message("offline", { n: 3 }));

    expect(seen).toEqual(["a:library-changed:1", "b:library-changed:1", "c:done", "a:library-changed:2", "b:library-changed:2"]);
  });

  it("stops delivering after unlisten, even when a handler unlistens during a delivery", async () => {
    const { listen } = bridgeWith();
    const seen: string[] = [];
    let unlistenB = () => {};
    const pending = Promise.all([
      listen("rip", () => {
        seen.push("a");
        unlistenB();
      }),
      listen("rip", () => seen.push("b")),
    ]);
    FakeEventSource.made[0].open();
    const [unlistenA, b] = await pending;
    unlistenB = b;

    FakeEventSource.made[0].send(message("rip", null));
    FakeEventSource.made[0].send(message("rip", null));
    unlistenA();
    FakeEventSource.made[0].send(message("rip", null));

    // The delivery already under way still reaches b; the next one does not.
    expect(seen).toEqual(["a", "b", "a"]);
  });

  it("lets go of the stream while the page is cached and opens it again on its return, then says so", async () => {
    const { listen, suspend, resume, onResumed } = bridgeWith();
    const seen: string[] = [];
    const first = listen<number>("library-changed", (e) => seen.push(`changed:${e.payload}`));
    FakeEventSource.made[0].open();
    await first;
    // A subscription still waiting for its stream when the page is hidden goes on once it returns.
    const waiting = listen<number>("online", (e) => seen.push(`online:${e.payload}`));
    onResumed(() => seen.push("caught up"));

    suspend();
    await waiting;
    expect(FakeEventSource.made[0].readyState).toBe(2);
    expect(FakeEventSource.made).toHaveLength(1);

    resume();
    expect(FakeEventSource.made).toHaveLength(2);
    await Promise.resolve();
    expect(seen).toEqual([]);
    FakeEventSource.made[1].open();
    await vi.waitFor(() => expect(seen).toEqual(["caught up"]));
    FakeEventSource.made[1].send(message("library-changed", 2));
    FakeEventSource.made[1].send(message("online", 3));
    expect(seen).toEqual(["caught up", "changed:2", "online:3"]);

    // A pageshow of a page that was never hidden opens nothing more.
    resume();
    expect(FakeEventSource.made).toHaveLength(2);
  });

  it("subscribes the same handler twice as two subscriptions", async () => {
    const { listen } = bridgeWith();
    const seen: number[] = [];
    const handler = (e: NativeEvent<number>) => seen.push(e.payload);
    const pending = Promise.all([listen("online", handler), listen("online", handler)]);
    FakeEventSource.made[0].open();
    const [first] = await pending;
    first();
    FakeEventSource.made[0].send(message("online", 5));
    expect(seen).toEqual([5]);
  });

  it("gets past malformed messages and failing handlers", async () => {
    const { listen } = bridgeWith();
    const seen: unknown[] = [];
    const pending = Promise.all([
      listen("library", () => {
        throw new Error("screen broke");
      }),
      listen("library", (e) => seen.push(e.payload)),
    ]);
    FakeEventSource.made[0].open();
    await pending;
    const errors = console.error;
    console.error = () => {};
    try {
      FakeEventSource.made[0].send("not json");
      FakeEventSource.made[0].send('{"payload":1}');
      FakeEventSource.made[0].send(message("library", { done: 1 }));
    } finally {
      console.error = errors;
    }
    expect(seen).toEqual([{ done: 1 }]);
  });

  it("rejects when the stream is refused, and opens a new stream on the next subscription", async () => {
    // The program runs: asked whether it still answers, it does.
    const { listen } = bridgeWith(answering(() => ownAnswer("run-1")).fetchFake);
    const refused = listen("library", () => {});
    FakeEventSource.made[0].fail(false); // still reconnecting: keep waiting
    FakeEventSource.made[0].fail(true);
    await expect(refused).rejects.toBe("Could not subscribe to the program's events.");

    const seen: unknown[] = [];
    const retry = listen("library", (e) => seen.push(e.payload));
    expect(FakeEventSource.made).toHaveLength(2);
    FakeEventSource.made[1].open();
    await retry;
    FakeEventSource.made[1].send(message("library", 1));
    expect(seen).toEqual([1]);
  });
});

describe("the end of the run that served the tab", () => {
  const cases: [string, () => Response, boolean][] = [
    ["the program, still running", () => ownAnswer("run-1"), false],
    // Another user serving the port can answer any command's form, but never saw the mark.
    ["a server answering as the program would, without this run's mark", () => json(200, '{"version":"0.4.74","platform":"linux"}'), true],
    ["a server answering with another run's mark", () => ownAnswer("run-0"), true],
    ["another server's page", () => new Response("<title>someone else's</title>", { status: 200 }), true],
    ["a later run, for which this tab's address isn't its own", () => json(421, '"This address isn\'t Sonvella\'s."'), true],
    ["nothing", () => { throw new TypeError("Failed to fetch"); }, true],
  ];
  it.each(cases)("a stream that breaks is asked about once, and %s answers", async (_what, answer, ends) => {
    const { calls, fetchFake } = answering(answer);
    const run = { ended: false };
    const { invoke, listen } = bridgeWith(fetchFake, undefined, run);
    const subscribed = listen("library", () => {});
    FakeEventSource.made[0].open();
    await subscribed;
    FakeEventSource.made[0].fail(false); // the browser would retry this origin for good
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    await vi.waitFor(() => expect(run.ended || FakeEventSource.made.length === 2).toBe(true));
    expect(FakeEventSource.made[0].readyState).toBe(2);
    expect(calls[0].url).toBe("/__ipc/desktop_info");
    expect(run.ended).toBe(ends);
    if (!ends) return;
    // Nothing more is asked of the origin: no stream, no call.
    expect(FakeEventSource.made).toHaveLength(1);
    await expect(listen("library", () => {})).rejects.toBe("Could not subscribe to the program's events.");
    await expect(invoke("desktop_info")).rejects.toBe("Could not reach the server. Check your connection.");
    expect(FakeEventSource.made).toHaveLength(1);
    expect(calls).toHaveLength(1);
  });

  it.each(cases)("a stream that never opens is asked about once, and %s answers", async (_what, answer, ends) => {
    const { calls, fetchFake } = answering(answer);
    const run = { ended: false };
    const { listen } = bridgeWith(fetchFake, undefined, run);
    const waiting = listen("library", () => {});
    FakeEventSource.made[0].fail(false); // the browser tries again in a moment
    FakeEventSource.made[0].fail(true); // and then gives up
    await expect(waiting).rejects.toBe("Could not subscribe to the program's events.");
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].url).toBe("/__ipc/desktop_info");
    if (ends) await vi.waitFor(() => expect(run.ended).toBe(true));
    else expect(run.ended).toBe(false);
  });

  it("a stream still trying to open when the run ends is closed, so the browser asks the old origin nothing more", async () => {
    const { fetchFake } = answering(cases[4][1]);
    const run = { ended: false };
    const { invoke, listen } = bridgeWith(fetchFake, undefined, run);
    const waiting = listen("library", () => {});
    FakeEventSource.made[0].fail(false); // nobody listened: the browser would try again in a moment
    await expect(invoke("desktop_info")).rejects.toBe("Could not reach the server. Check your connection.");
    expect(run.ended).toBe(true);
    expect(FakeEventSource.made[0].readyState).toBe(2);
    await expect(waiting).rejects.toBe("Could not subscribe to the program's events.");
    expect(FakeEventSource.made).toHaveLength(1);
  });

  it("a stream that breaks while the program runs is opened again, and the screens catch up on what it missed", async () => {
    const { fetchFake } = answering(cases[0][1]);
    const { listen, onResumed } = bridgeWith(fetchFake, undefined, { ended: false });
    let caughtUp = 0;
    onResumed(() => caughtUp++);
    const subscribed = listen("library", () => {});
    FakeEventSource.made[0].open();
    await subscribed;
    FakeEventSource.made[0].fail(false);
    await vi.waitFor(() => expect(FakeEventSource.made).toHaveLength(2));
    expect(caughtUp).toBe(0);
    FakeEventSource.made[1].open();
    await vi.waitFor(() => expect(caughtUp).toBe(1));
  });
});
