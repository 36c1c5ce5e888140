// Another user of the same computer (a child process under the uid of `nobody`; the tests run as
// root) can neither catch the page's address, nor receive its session cookie on another port, nor
// answer a start in the program's place; and the page's stored state keeps to its origin from one
// start to the next. An earlier version of the program still running on the data folder as the
// same user, though, is handed over to like any running instance.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { keptFolders, launchBrowser, python, startProgram, waitFor } from "./program.mjs";

const TIMEOUT = { timeout: 120_000 };
const NOBODY = 65534;

/**
 * Runs `script` in Node (or in `program`) as the other user (or as `user`: { uid, gid }, {} for
 * this one); it writes what it has to say as lines on its output.
 * Resolves, once its first line (what it listens on) has come, with { first, lines, stop() }.
 */
async function asOtherUser(script, program = [process.execPath, "-e"], user = { uid: NOBODY, gid: NOBODY }) {
  const child = spawn(program[0], [...program.slice(1), script], { ...user, stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await waitFor(() => lines.length > 0 || child.exitCode !== null, "the other user's process to start");
  assert.ok(lines.length > 0, "the other user's process didn't start");
  return {
    first: lines[0],
    lines,
    async stop() {
      child.kill("SIGKILL");
      await exited;
    },
  };
}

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
    // The page's own host name is this install's alone.
    assert.match(program.host, new RegExp(`^[0-9a-f]{32}\\.sonvella\\.localhost:${program.port}$`));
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

test("the page's stored state is there again after a restart on the same port", TIMEOUT, async () => {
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

    program = await startProgram({ env });
    assert.equal(program.origin, first, "the same origin");
    await page.goto(program.address);
    assert.equal(await page.evaluate(() => localStorage.getItem("kept-across-starts")), "yes");
  } finally {
    await browser.close();
    await program?.stop();
    folders.remove();
  }
});
