// The ripper's `account` command on a real keyring session (run under tests/shell/run_with_keyring.sh)
// against the fake Kestle service: the refresh, the sign-out on 401, answers that change nothing, a
// redirect that is not followed, and a late 401 that must not undo a sign-in made meanwhile.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { enterOrigin } from "./origin_client.mjs";
import { startProgram } from "./program.mjs";

const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
const USER_AGENT = "SonvellaCDRipper/0.3.0 ( https://sonvella.com/cd-ripper )";
let fake;
let program;

const settingsFile = () => join(program.home, "data", "sonvella", "settings.json");
const storedAccount = () => JSON.parse(readFileSync(settingsFile(), "utf8")).account;
const meRequests = async () => (await fake.control("log")).filter((entry) => entry.path === "/api/me");
const headerOf = (entry, name) => entry.headers.find(([key]) => key.toLowerCase() === name)?.[1];
const faults = (rule) => fake.control("faults", { method: "POST", body: rule });

async function account() {
  const reply = await program.request("/__ipc/account", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": program.key },
    body: "{}",
  });
  assert.equal(reply.status, 200, reply.body);
  return JSON.parse(reply.body);
}

before(async () => {
  if (!bus) return;
  fake = await startFakePeer("kestle");
  program = await enterOrigin(await startProgram({ env: { SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: bus } }));
});

after(async () => {
  await program?.stop();
  await fake?.stop();
});

test("account refreshes, keeps or forgets the stored sign-in as the service answers", { timeout: 120_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it under tests/shell/run_with_keyring.sh");
  assert.equal((await program.signIn()).status, 200);
  const ada = { server: fake.base, email: "ada@example.com", username: "ada", kestle: true };
  assert.deepEqual(storedAccount(), ada);

  // The service now knows another user name: answered and stored; the server stays.
  await fake.control("users", { method: "POST", body: { email: "ada@example.com", username: "ada2", password: "correct horse", kestle: true } });
  await fake.control("reset", { method: "POST" });
  const refreshed = { ...ada, username: "ada2" };
  assert.deepEqual(await account(), refreshed);
  assert.deepEqual(storedAccount(), refreshed);
  const [me] = await meRequests();
  const [token] = await fake.control("tokens");
  assert.equal(headerOf(me, "user-agent"), USER_AGENT);
  assert.equal(headerOf(me, "x-sonvella-app-version"), "0.3.0");
  assert.equal(headerOf(me, "authorization"), `Bearer ${token.token}`);

  // A 500, a dropped connection and a redirect elsewhere change nothing; the redirect isn't followed.
  const elsewhere = [];
  const other = createServer((request, response) => { elsewhere.push(request.headers); response.end("{}"); });
  await new Promise((resolve) => other.listen(0, "127.0.0.2", resolve));
  for (const action of [{ status: 500 }, { drop: true },
    { status: 302, headers: { Location: `http://127.0.0.2:${other.address().port}/api/me` } }]) {
    await faults({ method: "GET", path: "/api/me", actions: [action] });
    assert.deepEqual(await account(), refreshed, JSON.stringify(action));
    assert.deepEqual(storedAccount(), refreshed);
  }
  other.close();
  assert.deepEqual(elsewhere, [], "the token never goes to another host");

  // A 401 that arrives after another account signed in leaves that account alone.
  await fake.control("faults", { method: "DELETE" });
  await faults({ method: "GET", path: "/api/me", actions: [{ asStatus: 401, delayMs: 5000 }] });
  const asked = (await meRequests()).length;
  const late = account();
  // The sign-in below asks /api/me too: it must come after the delayed request has taken the fault,
  // and end before that answer comes back, also on a busy machine.
  while ((await meRequests()).length === asked) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal((await program.signIn({ login: "bo", password: "pw-bo" })).status, 200);
  const bo = { server: fake.base, email: "bo@example.com", username: "bo", kestle: false };
  assert.deepEqual(await late, bo);
  assert.deepEqual(storedAccount(), bo);
  assert.deepEqual(await account(), bo, "bo's token is still in the keyring");

  // Revoked: signed out locally, and the token is gone from the keyring.
  await fake.control("revoke", { method: "POST" });
  assert.equal(await account(), null);
  assert.equal(storedAccount(), null);
  const settings = JSON.parse(readFileSync(settingsFile(), "utf8"));
  writeFileSync(settingsFile(), JSON.stringify({ ...settings, account: bo }, null, 2));
  const before = (await meRequests()).length;
  assert.equal(await account(), null, "an account without its token is no account");
  assert.equal((await meRequests()).length, before, "no request without a token");
});
