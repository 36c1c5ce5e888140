import { describe, expect, it } from "vitest";
import type { HttpRequest, HttpStack } from "tus-js-client";
import { ChunkSlice } from "./read_ahead";
import { parseResponseHeaders, relayRequest, type RelayAnswer, type SendMessage } from "./request_relay";
import { RequestWorkers, workerHttpStack, type RequestWorker } from "./worker_http_stack";

// A worker stand-in that runs the worker's side in the same thread, over `inner`.
class InlineWorker implements RequestWorker {
  onmessage: ((event: MessageEvent<RelayAnswer>) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  terminated = false;
  sent: SendMessage[] = [];
  constructor(private readonly inner: HttpStack) {}
  postMessage(message: SendMessage) {
    this.sent.push(message);
    void relayRequest(this.inner, message, (answer) => {
      if (!this.terminated) this.onmessage?.({ data: answer } as MessageEvent<RelayAnswer>);
    });
  }
  terminate() {
    this.terminated = true;
  }
}

interface Sent { method: string; url: string; headers: Record<string, string>; body: unknown }

// The client's request layer as the worker finds it: answers what `answer` says for each request.
function innerStack(answer: (sent: Sent, progress: (n: number) => void) => Promise<{ status: number; headers: string; body: string }>) {
  const requests: Sent[] = [];
  const stack: HttpStack = {
    getName: () => "sonvella-desktop",
    createRequest(method, url) {
      const sent: Sent = { method, url, headers: {}, body: undefined };
      let progress: (n: number) => void = () => {};
      return {
        setHeader: (name: string, value: string) => void (sent.headers[name] = value),
        setProgressHandler: (handler: (n: number) => void) => void (progress = handler),
        send: async (body: unknown) => {
          sent.body = body;
          requests.push(sent);
          const reply = await answer(sent, progress);
          return {
            getStatus: () => reply.status,
            getBody: () => reply.body,
            getHeader: () => undefined,
            getUnderlyingObject: () => ({ getAllResponseHeaders: () => reply.headers }),
          };
        },
      } as unknown as HttpRequest;
    },
  };
  return { stack, requests };
}

describe("requests sent by workers", () => {
  it("hands the worker the request as the client built it and gives back its progress and answer", async () => {
    const { stack: inner, requests } = innerStack(async (_sent, progress) => {
      progress(4);
      progress(8);
      return { status: 204, headers: "Upload-Offset: 8\r\ntus-resumable: 1.0.0\r\n", body: "" };
    });
    const workers: InlineWorker[] = [];
    const stack = workerHttpStack(inner, new RequestWorkers(() => {
      workers.push(new InlineWorker(inner));
      return workers.at(-1)!;
    }));
    expect(stack.getName()).toBe("sonvella-desktop");
    const request = stack.createRequest("PATCH", "http://sonvella.localhost:5/api/uploads/up1");
    request.setHeader("Upload-Offset", "0");
    request.setHeader("Tus-Resumable", "1.0.0");
    expect(request.getHeader("Upload-Offset")).toBe("0");
    const progress: number[] = [];
    request.setProgressHandler((sent) => progress.push(sent));
    const chunk = new Blob(["12345678"]);
    const response = await request.send(chunk);

    expect(requests).toEqual([{ method: "PATCH", url: "http://sonvella.localhost:5/api/uploads/up1", headers: { "Upload-Offset": "0", "Tus-Resumable": "1.0.0" }, body: chunk }]);
    expect(progress).toEqual([4, 8]);
    expect([response.getStatus(), response.getHeader("upload-offset"), response.getHeader("Tus-Resumable"), response.getHeader("Location")]).toEqual([204, "8", "1.0.0", undefined]);

    // The idle worker takes the next request; a second one at the same time gets its own.
    const [first, second] = await Promise.all([stack.createRequest("HEAD", "/a").send(null), stack.createRequest("HEAD", "/b").send(null)]);
    expect([first.getStatus(), second.getStatus()]).toEqual([204, 204]);
    expect(workers.map((worker) => worker.sent.map((sent) => sent.url))).toEqual([["http://sonvella.localhost:5/api/uploads/up1", "/a"], ["/b"]]);

    // A chunk goes as the part of the file to send and the next one to read ahead, to the worker
    // that sent this stack's last request.
    const part = { key: "f1:0-3", blob: new Blob(["abc"]) };
    const next = { key: "f1:3-6", blob: new Blob(["def"]) };
    await stack.createRequest("PATCH", "/api/uploads/up1").send(new ChunkSlice(part, next));
    expect(workers[1].sent.at(-1)).toMatchObject({ body: null, chunk: part, next });
    expect(requests.at(-1)!.body).toBe(part.blob);
  });

  it("shares its workers between uploads: each upload's next request goes to the worker of its last while idle, and a few are kept", async () => {
    const { stack: inner } = innerStack(async () => ({ status: 204, headers: "", body: "" }));
    const workers: InlineWorker[] = [];
    const pool = new RequestWorkers(() => {
      workers.push(new InlineWorker(inner));
      return workers.at(-1)!;
    });
    const uploads = Array.from({ length: 6 }, () => workerHttpStack(inner, pool));
    const round = (order: number[]) => Promise.all(order.map((n) => uploads[n].createRequest("PATCH", `/u${n}`).send(null)));
    await round([0, 1]);
    await round([1, 0]);
    expect(workers.map((worker) => worker.sent.map((sent) => sent.url))).toEqual([["/u0", "/u0"], ["/u1", "/u1"]]);
    await round([0, 1, 2, 3, 4, 5]);
    expect(workers.length).toBe(6);
    expect(workers.filter((worker) => worker.terminated).length).toBe(2);
  });

  it.each([
    ["a request that broke in the worker", "broke", "Network down"],
    ["a worker that stopped", "stopped", "The request worker stopped"],
    ["a request given up", "aborted", "The request was given up"],
  ])("fails %s; a worker that stopped or was given up is not used again", async (_case, how, message) => {
    let holdRelease: () => void = () => {};
    const { stack: inner } = innerStack(async () => {
      if (how === "broke") throw new Error("Network down");
      await new Promise<void>((resolve) => (holdRelease = resolve));
      return { status: 204, headers: "", body: "" };
    });
    const workers: InlineWorker[] = [];
    const stack = workerHttpStack(inner, new RequestWorkers(() => {
      workers.push(new InlineWorker(inner));
      return workers.at(-1)!;
    }));
    const request = stack.createRequest("PATCH", "/api/uploads/up1");
    const sending = request.send(new Uint8Array([1]));
    await Promise.resolve();
    if (how === "stopped") workers[0].onerror?.(new Event("error"));
    if (how === "aborted") await request.abort();
    await expect(sending).rejects.toThrow(message);
    holdRelease();
    // The broken worker's answer, if it ever comes, reaches no one; the next request starts a new one.
    expect(workers[0].terminated).toBe(how !== "broke");
    // Its answer is not awaited; where every request breaks, it breaks too, and that is no failure.
    stack.createRequest("HEAD", "/next").send(null).catch(() => {});
    expect(workers.length).toBe(how === "broke" ? 1 : 2);
    expect(workers.at(-1)!.sent.at(-1)!.url).toBe("/next");
  });

  it("reads the browser's header list, joining repeated names", () => {
    expect([...parseResponseHeaders("Location: /api/uploads/up1\r\nX-A: 1\r\nx-a: 2\r\nbad line\r\n: empty\r\n")]).toEqual([
      ["location", "/api/uploads/up1"],
      ["x-a", "1, 2"],
    ]);
  });
});
