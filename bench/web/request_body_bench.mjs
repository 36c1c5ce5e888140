// node bench/web/request_body_bench.mjs [--mib 1,8,32] [--rounds 3] [--bin build/apps/desktop/sonvella]
// What a request body of 1, 8 and 32 MiB costs on its way to the program's origin: a call that
// reads the body and drops it (an unknown command, answered 404 once the body is in), sent by the
// page in headless Chromium driven by Playwright, by the same page driven without network events
// (quiet_browser.mjs), by a worker of that page with XMLHttpRequest (watching the upload's
// progress, as the upload client does) and with fetch, and by curl. Prints the median
// milliseconds of each. Playwright's column shows the driver's own cost (Chromium hands it every
// body, base64, in the request's event); the quiet ones are what the page pays in a window.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { launchBrowser, startProgram } from "../../tests/e2e/program.mjs";
import { launchQuietBrowser } from "../../tests/e2e/quiet_browser.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const options = { mib: "1,8,32", rounds: 3, bin: join(here, "../../build/apps/desktop/sonvella") };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const sizes = options.mib.split(",").map(Number);
const rounds = Number(options.rounds);
const run = promisify(execFile);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in the page: posts `mib` MiB to the drop call `rounds` times; answers the milliseconds of each.
async function postBodies({ mib, rounds }) {
  const key = document.querySelector('meta[name="sonvella-invoke-key"]').getAttribute("content");
  const body = new Uint8Array(mib << 20);
  const times = [];
  for (let round = 0; round < rounds; round += 1) {
    const started = performance.now();
    const reply = await fetch("/__ipc/no_such_command", {
      method: "POST",
      body,
      headers: { "Content-Type": "application/octet-stream", "X-Sonvella-Invoke-Key": key },
    });
    await reply.arrayBuffer();
    if (reply.status !== 404) throw new Error(`the drop call answered ${reply.status}`);
    times.push(performance.now() - started);
  }
  return times;
}

// Runs in the page: the same posts from a worker of the page, by XMLHttpRequest or fetch.
async function postBodiesFromWorker({ mib, rounds, way }) {
  const key = document.querySelector('meta[name="sonvella-invoke-key"]').getAttribute("content");
  const code = `self.onmessage = async ({ data: { mib, rounds, way, key, url } }) => {
    const body = new Uint8Array(mib << 20);
    const headers = { "Content-Type": "application/octet-stream", "X-Sonvella-Invoke-Key": key };
    const times = [];
    for (let round = 0; round < rounds; round += 1) {
      const started = performance.now();
      let status;
      if (way === "fetch") {
        const reply = await fetch(url, { method: "POST", body, headers });
        await reply.arrayBuffer();
        status = reply.status;
      } else {
        status = await new Promise((resolve, reject) => {
          const xhr = new XMLHttpRequest();
          xhr.open("POST", url);
          for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
          xhr.upload.onprogress = () => {};
          xhr.onload = () => resolve(xhr.status);
          xhr.onerror = () => reject(new Error("the request failed"));
          xhr.send(body);
        });
      }
      if (status !== 404) throw new Error("the drop call answered " + status);
      times.push(performance.now() - started);
    }
    postMessage(times);
  };`;
  const source = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
  const worker = new Worker(source);
  try {
    return await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => resolve(data);
      worker.onerror = (event) => reject(new Error(event.message || "the worker failed"));
      worker.postMessage({ mib, rounds, way, key, url: new URL("/__ipc/no_such_command", location.href).href });
    });
  } finally {
    worker.terminate();
    URL.revokeObjectURL(source);
  }
}

const program = await startProgram({ bin: options.bin });
const files = mkdtempSync(join(tmpdir(), "sonvella-bench-body-"));
let playwright;
let quiet;
try {
  // The address lets one browser in; the other is handed its cookie.
  quiet = await launchQuietBrowser();
  await quiet.open(program.address);
  const cookies = await quiet.cookies();
  playwright = await launchBrowser();
  await playwright.context.addCookies(cookies.map(({ name, value }) => ({ name, value, url: program.origin })));
  const page = await playwright.context.newPage();
  await page.goto(`${program.origin}/`);
  const cookie = cookies.map((entry) => `${entry.name}=${entry.value}`).join("; ");
  const key = await page.evaluate(() => document.querySelector('meta[name="sonvella-invoke-key"]').getAttribute("content"));

  console.log(`a body posted to a call that reads and drops it; median ms of ${rounds}`);
  console.log("   MiB  Playwright  quiet page  worker XHR  worker fetch      curl");
  for (const mib of sizes) {
    const viaPlaywright = await page.evaluate(postBodies, { mib, rounds });
    const viaQuiet = await quiet.evaluate(postBodies, { mib, rounds });
    const viaXhr = await quiet.evaluate(postBodiesFromWorker, { mib, rounds, way: "xhr" });
    const viaFetch = await quiet.evaluate(postBodiesFromWorker, { mib, rounds, way: "fetch" });
    const file = join(files, `${mib}.bin`);
    writeFileSync(file, Buffer.alloc(mib << 20));
    const viaCurl = [];
    for (let round = 0; round < rounds; round += 1) {
      const { stdout } = await run("curl", ["-sS", "-o", "/dev/null", "-w", "%{time_total}", "-H", "Expect:",
        "-H", `Host: ${program.host}`, "-H", `Cookie: ${cookie}`, "-H", `X-Sonvella-Invoke-Key: ${key}`,
        "-H", "Content-Type: application/octet-stream", "--data-binary", `@${file}`, `http://127.0.0.1:${program.port}/__ipc/no_such_command`]);
      viaCurl.push(Number(stdout) * 1000);
    }
    const column = (times, width) => median(times).toFixed(0).padStart(width);
    console.log(`${String(mib).padStart(6)} ${column(viaPlaywright, 11)} ${column(viaQuiet, 11)} ${column(viaXhr, 11)} ${column(viaFetch, 13)} ${column(viaCurl, 9)}`);
  }
} finally {
  await quiet?.close();
  await playwright?.close();
  await program.stop();
  rmSync(files, { recursive: true, force: true });
}
