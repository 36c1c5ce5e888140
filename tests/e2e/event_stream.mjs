// The program's event stream as the page reads it ("/__events", server-sent events), through curl
// with an entered program's session cookie (see origin_client.mjs).
import { spawn } from "node:child_process";

/**
 * Opens the stream. events() gives every event that came so far ({ event, payload, text }, where
 * text is the payload as the program wrote it); next(test, ms) waits for the first matching event
 * after the one the previous next() gave; close() ends it. The program sends nothing until an event
 * comes, so a test waits for one event before it counts on the stream being open.
 */
export function eventStream(program) {
  const child = spawn("curl", ["-sN", "-b", program.jar, `${program.origin}/__events`]);
  const seen = [];
  const waiters = [];
  let cursor = 0;
  let buffer = "";
  child.stdout.on("data", (chunk) => {
    buffer += chunk.toString("utf8");
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const data = block.split("\n").filter((line) => line.startsWith("data: ")).map((line) => line.slice(6)).join("\n");
      if (!data) continue;
      // The payload's own text, as the program wrote it.
      const text = data.slice(data.indexOf(',"payload":') + 11, -1);
      const event = { ...JSON.parse(data), text };
      seen.push(event);
      const waiter = waiters[0];
      if (waiter && waiter.test(event)) {
        waiters.shift();
        cursor = seen.length;
        waiter.resolve(event);
      }
    }
  });
  return {
    events: () => seen,
    next(test, ms = 120_000) {
      const at = seen.findIndex((event, index) => index >= cursor && test(event));
      if (at >= 0) {
        cursor = at + 1;
        return Promise.resolve(seen[at]);
      }
      cursor = seen.length;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no such event in time")), ms);
        waiters.push({ test, resolve: (event) => { clearTimeout(timer); resolve(event); } });
      });
    },
    close: () => child.kill(),
  };
}
