// The service connection through the real program, headless, against the fake Kestle service and
// a real Secret Service (run under tests/shell/run_with_keyring.sh): the page's sign-in, forwarding
// with the device token, stored answers while the service is gone, a token the service forgot,
// another service address, and sign-out. Requests go through curl, as any client of the origin.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { accountKey } from "./local_library.mjs";
import { startAndEnter } from "./origin_client.mjs";
import { keptFolders } from "./program.mjs";

const TIMEOUT = { timeout: 60_000 };

const folders = keptFolders("sonvella-service-e2e-");
// The program's own folders, as XDG_*_HOME/sonvella.
const own = { data: join(folders.data, "sonvella"), config: join(folders.config, "sonvella"), cache: join(folders.cache, "sonvella") };

const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
let fake; // see startFakePeer
let program; // see startAndEnter

// Starts the program on these folders and the fake service, and opens its one-time address.
// Bodies are read byte for byte, as latin1.
function launch(env = {}) {
  return startAndEnter({
    env: {
      ...folders.env,
      DBUS_SESSION_BUS_ADDRESS: bus,
      SONVELLA_SERVER: fake.base,
      ...env,
    },
    encoding: "latin1",
  });
}

const json = (response) => JSON.parse(response.body);

// ---- Files ----------------------------------------------------------------------------------------

function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true })
    .map((name) => join(folder, name))
    .filter((path) => statSync(path).isFile());
}

const settings = () => JSON.parse(readFileSync(join(own.data, "settings.json"), "utf8"));
const lastRequest = async () => (await fake.control("log")).at(-1);
const headerOf = (entry, name) => entry.headers.find(([key]) => key.toLowerCase() === name)?.[1];

// ---- The run ----------------------------------------------------------------------------------------

before(async () => {
  assert.ok(bus, "runs on a session bus with a keyring");
  fake = await startFakePeer("kestle");
  program = await launch();
});

after(async () => {
  await program?.stop();
  await fake?.stop();
  folders.remove();
});

test("signing in through the page keeps the token in the keyring and in no file", TIMEOUT, async () => {
  assert.equal((await program.invoke("desktop_info")).signedIn, false);
  const reply = await program.signIn();
  assert.equal(reply.status, 200, reply.body);
  assert.equal(json(reply).user.username, "ada");
  assert.equal((await program.invoke("desktop_info")).signedIn, true);

  const [{ token }] = await fake.control("tokens");
  assert.deepEqual(settings().account, { server: fake.base, email: "ada@example.com", username: "ada", kestle: true });
  assert.ok((await program.request("/api/devices")).status === 200);
  for (const folder of Object.values(own)) {
    for (const file of filesUnder(folder)) assert.ok(!readFileSync(file, "latin1").includes(token), `${file} holds the token`);
  }
});

test("forwarded requests carry the device token and the version; a 404 is the service's answer", TIMEOUT, async () => {
  const [{ token }] = await fake.control("tokens");
  const reply = await program.request("/api/devices?sort=year", { headers: { Cookie: "extra=1" } });
  assert.equal(reply.status, 200);
  const sent = await lastRequest();
  assert.equal(sent.path, "/api/devices");
  assert.equal(sent.query, "sort=year");
  assert.equal(headerOf(sent, "authorization"), `Bearer ${token}`);
  assert.equal(headerOf(sent, "x-sonvella-app-version"), "0.4.74");
  assert.equal(headerOf(sent, "cookie"), undefined);

  await fake.control("faults", { method: "POST", body: { path: "/api/devices", actions: [{ status: 404, body: "{}" }] } });
  assert.equal((await program.request("/api/devices?sort=year")).status, 404);
});

// The origin's HTTP library would apply the request's Range once more to a reply that is already
// a 206 slice; the origin turns that off, and this shows it stays off.
test("a ranged stream comes back as the service sent it, never cut again by the origin",
  TIMEOUT, async () => {
  const ranged = await program.request("/api/stream/trk2", { headers: { Range: "bytes=10-19" } });
  assert.equal(ranged.status, 206);
  assert.equal(ranged.headers["content-range"], "bytes 10-19/1000");
  assert.deepEqual([...Buffer.from(ranged.body, "latin1")], [...Array(10).keys()].map((i) => ((i + 10) * 7 + 4) % 251));
  // The media cache asks the service from the same byte on, for a larger span it keeps.
  assert.match((await lastRequest()).headers.find(([name]) => name.toLowerCase() === "range")[1], /^bytes=10-\d+$/);
});

// The largest Upload-Metadata the page builds: four 500-character tag fields of 4-byte characters,
// a long relative path, all in Base64 (some 17 KiB on one header line, past the 8 KiB the origin's
// HTTP library allows). The service's absolute Location comes back local.
test("a tus upload with the largest metadata the page builds goes through the origin", TIMEOUT, async () => {
  await fake.control("uploads/location", { method: "POST", body: { mode: "absolute" } });
  const wide = "\u{1D11E}".repeat(500);
  const tags = { album: wide, albumArtist: wide, title: wide, artist: wide, year: 1999, genre: "\u{1D11E}".repeat(100),
    release: "0b2c3e4f-0000-4000-8000-000000000001", trackNo: 999, discNo: 99 };
  const relativePath = `${"\u{1D11E}".repeat(60)}/`.repeat(16) + "01.flac";
  const metadata = { filename: "01.flac", relativePath, convert: "flac", tags: JSON.stringify(tags) };
  const line = Object.entries(metadata).map(([key, value]) => `${key} ${Buffer.from(value).toString("base64")}`).join(",");
  assert.ok(line.length > 16 << 10, `${line.length} bytes`);
  const body = `fLaC${"x".repeat(3000)}`;

  const created = await program.request("/api/uploads", { method: "POST",
    headers: { "Tus-Resumable": "1.0.0", "Upload-Length": String(body.length), "Upload-Metadata": line, "Content-Length": "0" } });
  assert.equal(created.status, 201, created.body);
  assert.match(created.headers.location, /^\/api\/uploads\/up\d+$/);
  const sent = await program.request(created.headers.location, { method: "PATCH", body,
    headers: { "Tus-Resumable": "1.0.0", "Upload-Offset": "0", "Content-Type": "application/offset+octet-stream" } });
  assert.equal(sent.status, 200, sent.body);
  assert.equal(json(sent).status, "added");

  const upload = (await fake.control("uploads")).find((entry) => created.headers.location.endsWith(`/${entry.id}`));
  assert.deepEqual(upload.metadata, metadata);
  assert.equal(readFileSync(upload.file, "latin1"), body);
  await fake.control("uploads/location", { method: "POST", body: { mode: "relative" } });
});

test("paths go to the router or the page's files by their exact, case-sensitive prefix", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  for (const path of ["/API/library/albums", "/api", "/rest", "/healthz/"]) {
    const reply = await program.request(path);
    assert.equal(reply.status, 200, path);
    assert.match(reply.headers["content-type"], /^text\/html/, path);
  }
  const health = await program.request("/healthz");
  assert.equal(health.body, "ok");
  assert.deepEqual((await fake.control("log")).map((entry) => entry.path), ["/healthz"]);
});

test("another service address leaves the stored sign-in unused", TIMEOUT, async () => {
  await program.stop();
  program = await launch({ SONVELLA_SERVER: "http://127.0.0.1:1" });
  await fake.control("reset", { method: "POST" });
  assert.equal((await program.invoke("desktop_info")).signedIn, false);
  const reply = await program.request("/api/devices?sort=year");
  assert.equal(reply.status, 502);
  assert.equal(json(reply).code, "offline");
  assert.equal(reply.headers["x-sonvella-offline"], undefined);
  assert.deepEqual(await fake.control("log"), []);
  assert.equal(settings().account.username, "ada");
});

test("with the service stopped, the stored answer stands in; a token it forgot signs the device out", TIMEOUT, async () => {
  await program.stop();
  program = await launch();
  assert.equal((await program.invoke("desktop_info")).signedIn, true, "the sign-in is found again in the keyring");
  const live = await program.request("/api/devices?sort=year");
  assert.equal(live.status, 200);

  await fake.stop();
  const offline = await program.request("/api/devices?sort=year");
  assert.equal(offline.status, 200);
  assert.equal(offline.headers["x-sonvella-offline"], "1");
  assert.equal(offline.body, live.body);
  const missing = await program.request("/api/devices?sort=name&q=private");
  assert.equal(missing.status, 502);
  assert.ok(!missing.body.includes("private"), missing.body);

  // The service comes back without the device's token: a 401 that "/api/me" confirms.
  fake = await startFakePeer("kestle", { port: fake.port });
  const refused = await program.request("/api/devices?sort=year");
  assert.equal(refused.status, 401);
  assert.deepEqual((await fake.control("log")).map((entry) => entry.path), ["/api/devices", "/api/me"]);
  assert.equal((await program.invoke("desktop_info")).signedIn, false);
  assert.equal(settings().account, null);
});

test("signing out deletes the account's stored answers and offline index", TIMEOUT, async () => {
  assert.equal((await program.signIn()).status, 200);
  const key = accountKey(fake.base, "ada");
  assert.equal((await program.request("/api/devices")).status, 200);
  const answers = join(own.cache, "api", key);
  const offline = join(own.data, "offline", key);
  mkdirSync(offline, { recursive: true });
  writeFileSync(join(offline, "albums.json"), "[]");
  assert.ok(filesUnder(answers).length > 0);

  const reply = await program.request("/api/auth/signout", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  assert.equal(reply.status, 200);
  assert.deepEqual(json(reply), { ok: true });
  assert.ok(!existsSync(answers));
  assert.ok(!existsSync(offline));
  assert.deepEqual(await fake.control("tokens"), []);
  assert.equal((await program.invoke("desktop_info")).signedIn, false);
});
