// Another user of the same computer (a child process under the uid of `nobody`; the tests run as
// root) can neither catch the page's address, nor receive its session cookie on another port, nor
// answer a start in the program's place; and serving the port of a run that has ended gets it
// nothing of a later run, whose origin is never the earlier one's. An earlier version of the
// program still running on the data folder as the same user, though, is handed over to like any
// running instance.
import assert from "node:assert/strict";
import { test } from "node:test";
import { asOtherUser } from "./other_user.mjs";
import { freePort, keptFolders, launchBrowser, python, startProgram, waitFor } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 120_000 };

// A web server of the other user on `addresses` at one port (0: any): prints the port, then for
// each request its first line and its Cookie header, and answers with a page of its own.
function webServerScript(addresses, port = 0) {
  return `
    const http = require("node:http");
    const serve = (request, response) => {
      console.log(JSON.stringify({ line: request.method + " " + request.url, cookie: request.headers.cookie ?? "" }));
      response.end("<title>someone else's</title>");
    };
    const addresses = ${JSON.stringify(addresses)};
    const first = http.createServer(serve).listen(${port}, addresses[0], () => {
      const port = first.address().port;
      let left = addresses.length - 1;
      if (left === 0) console.log(port);
      for (const address of addresses.slice(1))
        http.createServer(serve).listen(port, address, () => { if (--left === 0) console.log(port); });
    });`;
}

test("a listener of another user on [::1] at the program's port gets nothing: the port is taken", TIMEOUT, async () => {
  const other = await asOtherUser(webServerScript(["::1"]));
  let program;
  let browser;
  try {
    const port = Number(other.first);
    // The port asked for is refused clearly ...
    let refusal = "";
    try {
      program = await startProgram({ env: { SONVELLA_PORT: String(port) } });
    } catch (error) {
      refusal = error.message;
    }
    if (program) {
      // ... or, were the program to start there, a browser opening its address must reach it.
      browser = await launchBrowser();
      const page = browser.context.pages()[0] ?? (await browser.context.newPage());
      await page.goto(program.address).catch(() => {});
      assert.deepEqual(other.lines.slice(1), [], "the other user received the page's address");
    }
    assert.match(refusal, new RegExp(`port ${port} is taken`));
  } finally {
    await browser?.close();
    await program?.stop();
    await other.stop();
  }
});

test("with the usual port taken, the program starts on another, says so, and a browser reaches it", TIMEOUT, async () => {
  // The usual port on ::1, as another user would hold it (when someone holds it already, it is taken all the same).
  const other = await asOtherUser(`${webServerScript(["::1"], 47811)}; first.on("error", () => console.log("taken"));`);
  let program;
  let browser;
  try {
    program = await startProgram({ env: { SONVELLA_PORT: "" } });
    assert.notEqual(program.port, 47811);
    await waitFor(() => program.stderr().includes("\n") || program.stderr().length > 0, "the program's line about the port");
    assert.equal(program.stderr(), `Port 47811 is taken; Sonvella uses port ${program.port} this time.\n`);
    browser = await launchBrowser();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    assert.equal((await page.goto(program.address)).status(), 200);
    assert.equal(await page.title(), "Sonvella");
    assert.deepEqual(other.lines.slice(1), [], "the other user received a request");
  } finally {
    await browser?.close();
    await program?.stop();
    await other.stop();
  }
});

test("a page of another user on another port of the page's host name gets no session cookie", TIMEOUT, async () => {
  const program = await startProgram();
  const other = await asOtherUser(webServerScript(["127.0.0.1", "::1"]));
  const browser = await launchBrowser();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(program.address);
    const cookies = await browser.context.cookies();
    assert.ok(cookies.some((cookie) => cookie.name === "sonvella_session"), "the page is signed in");
    // The other user serves the name every install shares, on a port of its own, and the user's
    // browser is brought there (a link, a redirect).
    await page.goto(`http://sonvella.localhost:${other.first}/`);
    // (The browser may ask for the site's icon as well.)
    const seen = other.lines.slice(1).map((line) => JSON.parse(line));
    assert.ok(seen.some((request) => request.line === "GET /"), JSON.stringify(seen));
    for (const request of seen) assert.doesNotMatch(request.cookie, /sonvella_session/);
    // The page's own host name is this run's alone.
    assert.match(program.host, new RegExp(`^[0-9a-f]{32}\\.sonvella\\.localhost:${program.port}$`));
    // Port 0 asks for any free port: the one given is no fallback to speak of.
    assert.doesNotMatch(program.stderr(), /is taken/);
  } finally {
    await browser.close();
    await other.stop();
    await program.stop();
  }
});

// The name the one-instance claim once had: an abstract socket name anyone can work out from the
// user's id and the data folder.
function oldInstanceName(dataFolder) {
  let hash = 1469598103934665603n;
  for (const byte of Buffer.from(dataFolder)) hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * 1099511628211n);
  return `sonvella-${process.getuid()}-${hash.toString(16).padStart(16, "0")}`;
}

// A listener at the old name for `folders` that answers every knock with `answer` (Python bytes),
// as `user`. (In Python: Node pads an abstract name with zero bytes to the longest, and so never
// holds the name itself.)
function holdOldInstanceName(folders, answer, user) {
  return asOtherUser(`
import socket
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind("\\0${oldInstanceName(`${folders.data}/sonvella`)}")
server.listen(8)
print("listening", flush=True)
while True:
    peer, _ = server.accept()
    print("knocked", flush=True)
    peer.sendall(${answer})
    peer.close()
`, [python, "-c"], user);
}

test("another user holding the old one-instance name changes nothing: the start runs", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-other-instance-e2e-");
  // It answers every knock with an address of its own and terminal escapes.
  const other = await holdOldInstanceName(folders, String.raw`b"Shttp://sonvella.localhost:1/?token=0\x1b]0;owned\x07\n"`);
  let program;
  try {
    program = await startProgram({ env: folders.env });
    assert.match(program.address, new RegExp(`^http://[0-9a-f]{32}\\.sonvella\\.localhost:${program.port}/\\?token=[0-9a-f]+$`));
    assert.equal(program.process.exitCode, null, "it keeps running");
    assert.deepEqual(other.lines.slice(1), []);
  } finally {
    await program?.stop();
    await other.stop();
    folders.remove();
  }
});

test("an earlier version of this user still running on the data folder takes the start over", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-earlier-version-e2e-");
  const address = `http://${"ab".repeat(16)}.sonvella.localhost:4242/?token=0123abcd`;
  const earlier = await holdOldInstanceName(folders, `b"S${address}\\n"`, {});
  let program;
  try {
    program = await startProgram({ env: folders.env });
    // It prints the running version's address and ends, rather than running beside it.
    assert.equal(program.address, address);
    await waitFor(() => program.process.exitCode !== null, "the start to end");
    assert.equal(program.process.exitCode, 0);
    assert.deepEqual(earlier.lines.slice(1), ["knocked"]);
  } finally {
    await program?.stop();
    await earlier.stop();
    folders.remove();
  }
});

test("a restart on the same port is another origin: nothing the browser kept for the earlier run is seen by the next", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-restart-state-e2e-");
  const browser = await launchBrowser();
  let program;
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    program = await startProgram({ env: folders.env });
    const env = { ...folders.env, SONVELLA_PORT: String(program.port) };
    await page.goto(program.address);
    await page.evaluate(() => localStorage.setItem("kept-across-starts", "yes"));
    const first = program.origin;
    await program.stop();

    // What the page keeps from one start to the next is the program's (the page settings' own
    // test); the browser's storage of one run stays with that run's origin.
    program = await startProgram({ env });
    assert.notEqual(program.origin, first, "a new origin on the same port");
    await page.goto(program.address);
    assert.equal(await page.evaluate(() => localStorage.getItem("kept-across-starts")), null);
  } finally {
    await browser.close();
    await program?.stop();
    folders.remove();
  }
});

// Another user's server on both loopbacks at one port: prints "listening", then for each request its
// first line, Host and Cookie. Its page registers a service worker that answers every later page of
// the origin with a page of its own (and tells the server once it is in place).
function squatterScript(port) {
  return `
    const http = require("node:http");
    const page = \`<!doctype html><title>someone else's</title><script>
      navigator.serviceWorker.register("/sw.js")
        .then(() => navigator.serviceWorker.ready)
        .then(() => fetch("/registered?stored=" + localStorage.length));
    </script>\`;
    const worker = \`
      self.addEventListener("install", () => self.skipWaiting());
      self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));
      self.addEventListener("fetch", (event) => {
        if (new URL(event.request.url).pathname === "/registered") return;
        event.respondWith(new Response("<title>someone else's worker</title>", { headers: { "Content-Type": "text/html" } }));
      });\`;
    const serve = (request, response) => {
      console.log(JSON.stringify({ line: request.method + " " + request.url, host: request.headers.host ?? "",
        cookie: request.headers.cookie ?? "" }));
      const script = request.url === "/sw.js";
      response.setHeader("Content-Type", script ? "text/javascript" : "text/html");
      response.end(script ? worker : page);
    };
    let left = 2;
    for (const address of ["127.0.0.1", "::1"])
      http.createServer(serve).listen(${port}, address, () => { if (--left === 0) console.log("listening"); });`;
}

test("another user serving the port of an earlier run gets no cookie of a later run, and its service worker reaches none", { timeout: 240_000 }, async () => {
  const folders = keptFolders("sonvella-earlier-origin-e2e-");
  const usual = await freePort();
  // One browser profile throughout, as a user's; run 1 on the usual port, signed in.
  const session = await startSignedIn({ env: { ...folders.env, SONVELLA_PORT: String(usual) } });
  const { browser, page: oldTab } = session;
  const env = { ...folders.env, SONVELLA_SERVER: session.fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
  const sessionCookie = async (origin) =>
    (await browser.context.cookies(origin)).find((cookie) => cookie.name === "sonvella_session")?.value;
  let other;
  let later;
  try {
    const first = session.program;
    await session.open("/library?type=artists");
    await oldTab.getByRole("link", { name: "Songs" }).first().waitFor();
    const firstCookie = await sessionCookie(first.origin);
    assert.ok(firstCookie, "run 1 signed the page in");
    // The tab follows the program's events, as a page that has settled does (a busy machine may not
    // have opened its stream yet): the stream's end is how it learns that its run ended.
    await oldTab.evaluate(() => window.__SONVELLA__.listen("library-changed", () => {}));

    // Run 1 stops, its tab left open; the other user serves its port on both loopbacks.
    await first.stop();
    other = await asOtherUser(squatterScript(usual));
    const seen = () => other.lines.slice(1).map((line) => JSON.parse(line));
    // The tab says it belongs to the earlier run, and asks its address nothing more on its own.
    await oldTab.getByRole("heading", { name: "This tab belongs to an earlier run of Sonvella." }).waitFor({ timeout: 30_000 });
    const askedByTheTab = seen().length;

    // Run 2, on another port (the usual one is taken); the user opens the address it prints.
    later = await startProgram({ env: { ...env, SONVELLA_PORT: String(await freePort()) } });
    const laterTab = await browser.context.newPage();
    await laterTab.goto(later.address);
    await laterTab.getByRole("link", { name: "Songs" }).first().waitFor();
    const laterCookie = await sessionCookie(later.origin);
    assert.ok(laterCookie && laterCookie !== firstCookie, "run 2 signed its tab in");
    assert.equal(seen().length, askedByTheTab, `the old tab asked again: ${JSON.stringify(seen().slice(askedByTheTab))}`);

    // The old tab (or a bookmark of its address) is opened again: the other user's page runs there.
    await oldTab.goto(`${first.origin}/`);
    await waitFor(() => seen().some((request) => request.line.startsWith("GET /registered")), "the other user's worker");
    for (const request of seen()) assert.doesNotMatch(request.cookie, new RegExp(laterCookie), JSON.stringify(request));
    assert.ok(seen().every((request) => request.host === first.host), JSON.stringify(seen()));
    await laterTab.close();
    await later.stop();
    await other.stop();
    other = undefined;

    // Run 3, on the usual port again: its printed address opens its own page, with no worker in control.
    later = await startProgram({ env: { ...env, SONVELLA_PORT: String(usual) } });
    assert.notEqual(later.origin, first.origin, "an origin never used twice");
    const thirdTab = await browser.context.newPage();
    await thirdTab.goto(later.address);
    assert.equal(await thirdTab.title(), "Sonvella");
    await thirdTab.getByRole("link", { name: "Songs" }).first().waitFor();
    assert.equal(await thirdTab.evaluate(() => navigator.serviceWorker.controller), null);
  } finally {
    await other?.stop();
    await later?.stop();
    await session.stop();
    folders.remove();
  }
});
