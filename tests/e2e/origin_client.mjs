// The program's origin as any HTTP client meets it, through curl: the one-time address exchanged
// for the session cookie, requests with that cookie, and command calls with the invoke key.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { invokeKeyOf, startProgram } from "./program.mjs";

// Runs curl quietly; resolves with its output in `encoding` ("latin1" keeps every byte).
export function curl(args, { encoding = "utf8" } = {}) {
  return new Promise((resolve, reject) => {
    execFile("curl", ["-sS", ...args], { encoding, maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout),
    );
  });
}

// The status, the headers (by lower-case name) and the body of curl's `-i` output.
function parseReply(raw) {
  const split = raw.indexOf("\r\n\r\n");
  const [statusLine, ...headerLines] = raw.slice(0, split).split("\r\n");
  const headers = {};
  for (const line of headerLines) {
    const colon = line.indexOf(":");
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(statusLine.split(" ")[1]), headers, body: raw.slice(split + 4) };
}

/**
 * Opens a started program's one-time address, keeping the session cookie in a jar of this run,
 * and reads the invoke key from the entry page. Resolves with the program extended by:
 * - request(path, { method, headers, body }): { status, headers (lower-case names), body };
 * - getJson(path): the parsed body of a 200 answer;
 * - invoke(name, args): the parsed answer of a command that succeeded;
 * - signIn(): the reply to the page's sign-in, by default as the fake service's own account.
 * Bodies are read as `encoding`: "latin1" where a test compares raw bytes.
 */
export async function enterOrigin(running, { encoding = "utf8" } = {}) {
  const jar = join(running.home, "cookies");
  const status = await curl(["-c", jar, "-b", jar, "-o", "/dev/null", "-w", "%{http_code}", running.address], { encoding });
  assert.equal(status, "303");

  async function request(path, { method = "GET", headers = {}, body } = {}) {
    const args = ["-b", jar, "-i", "-X", method, `${running.origin}${path}`];
    for (const [name, value] of Object.entries(headers)) args.push("-H", `${name}: ${value}`);
    if (body !== undefined) args.push("--data-binary", body);
    return parseReply(await curl(args, { encoding }));
  }

  const key = invokeKeyOf((await request("/")).body);
  assert.ok(key, "the entry page carries the invoke key");

  async function getJson(path) {
    const reply = await request(path);
    assert.equal(reply.status, 200, `${path}: ${reply.body}`);
    return JSON.parse(reply.body);
  }

  async function invoke(name, args = {}) {
    const answer = await request(`/__ipc/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": key },
      body: JSON.stringify(args),
    });
    assert.equal(answer.status, 200, answer.body);
    return JSON.parse(answer.body);
  }

  const signIn = ({ login = "ada", password = "correct horse" } = {}) =>
    request("/api/auth/signin", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ login, password }),
    });

  return { ...running, jar, key, request, getJson, invoke, signIn };
}

/** Starts the program with `env` (see startProgram) and enters it; one that can't be entered is stopped. */
export async function startAndEnter({ env = {}, encoding } = {}) {
  const running = await startProgram({ env });
  try {
    return await enterOrigin(running, { encoding });
  } catch (error) {
    await running.stop();
    throw error;
  }
}

// The session cookies of curl's jar (HttpOnly ones carry a "#HttpOnly_" prefix), for a browser
// that joins a program whose one-time address curl has already used.
export function jarCookies(jar, origin) {
  return readFileSync(jar, "utf8").split("\n")
    .map((line) => line.replace(/^#HttpOnly_/, ""))
    .filter((line) => line && !line.startsWith("#"))
    .map((line) => line.split("\t"))
    .map(([, , , , , name, value]) => ({ name, value, url: origin, httpOnly: true, sameSite: "Strict" }));
}
