// Debian's Chromium driven over its DevTools pipe with the Page, Runtime and DOM domains only, for
// benchmarks that time requests with large bodies. Playwright turns on the Network domain of every
// page, and Chromium then hands it each request body in full (base64, inside the request's event):
// an 8 MiB upload chunk costs seconds of encoding and parsing that no window of the program pays.
// This driver never asks for network events, so the page's uploads go as fast as they would there.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CHROMIUM_ARGS } from "./program.mjs";

/**
 * Launches Chromium headless with a fresh profile and one page; resolves with
 * { open(url), evaluate(fn, arg), waitFor(fn, arg, ms), setInputFiles(selector, paths), cookies(), close() }.
 * `fn` is a function sent as text and run in the page (with `arg` as JSON); it may be async.
 */
export async function launchQuietBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "sonvella-chromium-quiet-"));
  // fd 3 carries commands to the browser, fd 4 its answers and events, each message ended by a NUL.
  const child = spawn("/usr/bin/chromium", [...CHROMIUM_ARGS, "--remote-debugging-pipe", `--user-data-dir=${profile}`, "about:blank"], {
    stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const waiting = new Map();
  let nextId = 1;
  let pending = Buffer.alloc(0);
  child.stdio[4].on("data", (data) => {
    pending = Buffer.concat([pending, data]);
    for (let end = pending.indexOf(0); end >= 0; end = pending.indexOf(0)) {
      const message = JSON.parse(pending.subarray(0, end).toString("utf8"));
      pending = pending.subarray(end + 1);
      const answer = message.id !== undefined && waiting.get(message.id);
      if (!answer) continue;
      waiting.delete(message.id);
      if (message.error) answer.reject(new Error(`${answer.method}: ${message.error.message}`));
      else answer.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject, method });
      child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
    });

  const close = async () => {
    await send("Browser.close").catch(() => {});
    const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await exited;
    clearTimeout(timer);
    rmSync(profile, { recursive: true, force: true });
  };
  try {
    const { targetInfos } = await send("Target.getTargets");
    const target = targetInfos.find((info) => info.type === "page");
    const { sessionId } = await send("Target.attachToTarget", { targetId: target.targetId, flatten: true });
    const page = (method, params) => send(method, params, sessionId);

    const evaluate = async (fn, arg) => {
      const { result, exceptionDetails } = await page("Runtime.evaluate", {
        expression: `(${fn})(${JSON.stringify(arg ?? null)})`,
        awaitPromise: true,
        returnByValue: true,
      });
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    };
    const waitFor = async (fn, arg, ms = 30_000) => {
      const until = Date.now() + ms;
      for (;;) {
        // A navigation under way destroys the context the check runs in: that is asked again.
        const value = await evaluate(fn, arg).catch(() => undefined);
        if (value) return value;
        if (Date.now() > until) throw new Error(`timed out waiting for ${String(fn).slice(0, 120)}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    };
    const open = async (url) => {
      await page("Page.navigate", { url });
      await waitFor((href) => document.readyState === "complete" && location.href.startsWith(href), new URL(url).origin, 60_000);
    };
    const setInputFiles = async (selector, files) => {
      const { root } = await page("DOM.getDocument", { depth: 0 });
      const { nodeId } = await page("DOM.querySelector", { nodeId: root.nodeId, selector });
      if (!nodeId) throw new Error(`no element matches ${selector}`);
      await page("DOM.setFileInputFiles", { nodeId, files });
    };
    // The browser's cookies as { name, value, domain, path, … }, to hand another browser the origin's.
    const cookies = async () => (await send("Storage.getCookies")).cookies;
    return { open, evaluate, waitFor, setInputFiles, cookies, close };
  } catch (error) {
    await close();
    throw error;
  }
}
