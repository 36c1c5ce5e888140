// The user's own servers end to end (run under tests/shell/run_with_keyring.sh): discovery,
// sign-in and sign-out through sonvella-cli and the real dispatcher against the fake Subsonic and
// Jellyfin servers, then the program forwarding "/own/" requests and refusing the service's paths,
// and the page in own-server mode in headless Chromium: the library's playlists and no album wall.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "./fake_peer.mjs";
import { jarCookies, startAndEnter } from "./origin_client.mjs";
import { screenProblems, watchPage } from "./page_checks.mjs";
import { keptFolders, launchBrowser } from "./program.mjs";

const CLI = process.env.SONVELLA_CLI || "/work/main/build/apps/desktop/sonvella-cli";
const TIMEOUT = { timeout: 60_000 };
const PING = "/rest/ping.view?v=1.16.1&c=sonvella&f=json";
const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "artifacts", "own");
const SIZES = [{ width: 1280, height: 800 }, { width: 1024, height: 700 }];
// Sent at the page's start before it knows an own server stands in (the account, and the usage
// reports' status): the origin refuses the service's paths then, and the page drops both answers.
const START_REQUESTS = [/^GET \S+\/api\/(me|auth\/status): 404$/];

const folders = keptFolders("sonvella-own-e2e-");
const environment = {
  ...process.env,
  ...folders.env,
  SONVELLA_SERVER: "http://127.0.0.1:9",
};
const fakes = {};

// One command through the real dispatcher: { answer } or { error }.
function cli(command, args) {
  return new Promise((resolve, reject) => {
    execFile(CLI, ["invoke", command, JSON.stringify(args)], { env: environment }, (error, stdout) => {
      const line = stdout.split("\n").filter((text) => /^\{"(answer|error)"/.test(text)).at(-1);
      if (!line) return reject(new Error(`no answer from sonvella-cli: ${error?.message ?? stdout}`));
      resolve(JSON.parse(line));
    });
  });
}

// Starts the program on these folders and opens its one-time address; bodies are read as latin1.
const launch = () =>
  startAndEnter({ env: { ...environment, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS }, encoding: "latin1" });

// The page of an own server's user, as they use it: the sidebar's library alone, "New playlist" a
// plain button whose dialog opens what it made, and no album wall anywhere, even with the wall
// chosen in this browser before (an earlier Kestle account's choice): "/wall" is not a page here.
async function ownServerPage(program, subsonic) {
  mkdirSync(SHOTS, { recursive: true });
  const browser = await launchBrowser({ viewport: SIZES[0] });
  try {
    await browser.context.addCookies(jarCookies(program.jar, program.origin));
    const page = await browser.context.newPage();
    const watcher = watchPage(page);
    await page.goto(`${program.origin}/`);
    await page.waitForFunction(() => window.sonvellaSettings);
    await page.evaluate(() =>
      Promise.all([window.sonvellaSettings.setItem("sonvella.albums-view", "cases"), window.sonvellaSettings.setItem("sonvella.start", "wall")]),
    );
    await page.reload();
    const sidebar = page.locator(".sidebar");
    const albums = sidebar.getByRole("link", { name: "Albums", exact: true });
    await albums.waitFor();
    assert.equal(new URL(page.url()).pathname, "/", "the stored start page doesn't open the wall");
    assert.equal(await albums.getAttribute("href"), "/library?type=albums");
    assert.equal(await sidebar.getByRole("link", { name: "Upload" }).count(), 0);

    await albums.click();
    // The home page's sections name the same album until the library has taken its place.
    await page.waitForURL((url) => url.pathname === "/library");
    await page.locator(".album-card-name").getByText("First Light", { exact: true }).waitFor();
    assert.equal(await page.getByRole("switch", { name: "Album wall" }).count(), 0);
    assert.equal(await page.getByLabel("Where the albums are").count(), 0, "an own server's library has no places");

    await sidebar.getByRole("link", { name: "Playlists", exact: true }).click();
    await page.getByText("Make one here, or use Add to playlist on any album or track.").waitFor();
    const newPlaylist = page.locator(".page-header").getByRole("button", { name: "New playlist" });
    const both = await page.getByRole("button", { name: "New playlist" }).all();
    assert.equal(both.length, 2, "the header's and the empty list's");
    for (const button of both) assert.equal(await button.getAttribute("aria-haspopup"), null, "a plain button, not a menu");
    const problems = [];
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const theme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme: theme });
        problems.push(...await screenProblems(page, watcher, { where: `own-server playlists at ${size.width}x${size.height}, ${theme}`, expectedFailures: START_REQUESTS }));
        await page.screenshot({ path: join(SHOTS, `own-playlists-${size.width}x${size.height}-${theme}.png`) });
      }
    }
    await page.setViewportSize(SIZES[0]);
    await page.emulateMedia({ colorScheme: "light" });
    await newPlaylist.click();
    const dialog = page.getByRole("dialog", { name: "New playlist" });
    await dialog.waitFor();
    assert.equal(await page.getByRole("menu").count(), 0);
    await dialog.getByLabel("Name").fill("Road trip");
    await dialog.getByRole("button", { name: "Create" }).click();
    await page.waitForURL((url) => url.pathname === "/playlists/pl1");
    await page.getByRole("heading", { name: "Road trip" }).waitFor();
    const made = (await subsonic.control("log")).filter((entry) => entry.path === "/rest/createPlaylist.view");
    assert.deepEqual(made.map((entry) => new URLSearchParams(entry.query).get("name")), ["Road trip"]);

    // No album wall among the preferences either: the one place a user turns it on.
    await page.locator(".account-button").click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("link", { name: /Preferences/ }).click();
    await page.getByText("Theme", { exact: true }).waitFor();
    assert.equal(await page.getByText("Album wall").count(), 0);

    // No link leads to the wall here, so its guard is checked at its addresses.
    for (const path of ["/wall", "/wall/al1"]) {
      await page.goto(`${program.origin}${path}`);
      await page.getByRole("heading", { name: "This page is not here" }).waitFor();
      assert.equal(await page.title(), "Not found · Sonvella");
      assert.equal(await albums.getAttribute("aria-current"), null, "Albums isn't marked where the wall would be");
    }
    await page.screenshot({ path: join(SHOTS, "own-wall-not-found.png") });
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

const headerOf = (entry, name) => entry.headers.find(([key]) => key.toLowerCase() === name)?.[1];
const signIn = (kind, server, username = "ada", password = "correct horse") =>
  cli("own_sign_in", { kind, server, username, password });

before(async () => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "runs on a session bus with a keyring");
  fakes.subsonic = await startFakePeer("subsonic");
  fakes.jellyfin = await startFakePeer("jellyfin");
});

after(async () => {
  for (const fake of Object.values(fakes)) await fake.stop();
  folders.remove();
});

test("own_find tells the servers apart and refuses Emby", TIMEOUT, async () => {
  const { subsonic, jellyfin } = fakes;
  assert.deepEqual(await cli("own_find", { server: `${subsonic.base}/` }), { answer: { kind: "subsonic", server: subsonic.base } });
  assert.deepEqual(await cli("own_find", { server: `${jellyfin.base}/web/#/home` }),
    { answer: { kind: "jellyfin", server: jellyfin.base } });
  await jellyfin.control("product", { method: "POST", body: { name: "Emby Server" } });
  assert.deepEqual(await cli("own_find", { server: jellyfin.base }),
    { error: "Emby isn't supported. Jellyfin, Navidrome and other Subsonic servers are." });
  await jellyfin.control("reset", { method: "POST" });
  assert.deepEqual(await cli("own_find", { server: "http://127.0.0.1:9" }),
    { error: "Can't reach that address. Check it and your connection." });
});

test("sign-in failures are the user's sentences and keep nothing", TIMEOUT, async () => {
  const { subsonic, jellyfin } = fakes;
  assert.deepEqual(await signIn("subsonic", subsonic.base, "ada", "wrong"), { error: "Wrong username or password." });
  assert.deepEqual(await signIn("jellyfin", jellyfin.base, "ada", "wrong"), { error: "Wrong username or password." });
  for (const [code, sentence] of [
    [40, "Wrong username or password."],
    [41, "This server does not accept token sign-in for this account."],
    [50, "Your account on this server is not allowed to do that."],
  ]) {
    await subsonic.control("error", { method: "POST", body: { code } });
    const answer = await signIn("subsonic", subsonic.base);
    assert.deepEqual(answer, { error: sentence });
  }
  await subsonic.control("reset", { method: "POST" });
  for (const entry of await subsonic.control("log")) assert.ok(!JSON.stringify(entry).includes("correct horse"));
  assert.equal((await cli("desktop_info", {})).answer.own, null);
});

test("a Subsonic connection forwards with fresh salts, caps audio and refuses service paths; the page has no wall", { timeout: 150_000 }, async () => {
  const { subsonic } = fakes;
  const signedIn = await signIn("subsonic", ` ${subsonic.base}/ `);
  assert.deepEqual(signedIn, { answer: { kind: "subsonic", server: subsonic.base, username: "ada", userId: "", deviceId: "" } });
  const desktop = readFileSync(join(folders.data, "sonvella", "desktop.json"), "utf8");
  assert.ok(!desktop.includes("correct horse"), "the password is in no file");
  assert.deepEqual((await cli("desktop_info", {})).answer.own, signedIn.answer);

  const program = await launch();
  try {
    await subsonic.control("reset", { method: "POST" });
    assert.equal((await program.request(`/own${PING}`)).status, 200);
    assert.equal((await program.request(`/own${PING}`)).status, 200);
    const [first, second] = (await subsonic.control("log")).map((entry) => new URLSearchParams(entry.query));
    assert.notEqual(first.get("s"), second.get("s"));
    assert.deepEqual([...first.keys()], ["u", "t", "s", "v", "c", "f"]);

    const audio = await program.request(`/own/rest/stream.view?id=s1&v=1.16.1&c=sonvella&f=json`, { headers: { Range: "bytes=0-" } });
    assert.equal(audio.status, 206);
    assert.equal(audio.body.length, 4194304);
    assert.equal(headerOf((await subsonic.control("log")).at(-1), "range"), "bytes=0-4194303");

    for (const path of ["/api/me", "/healthz", "/rest/ping.view"]) {
      const refused = await program.request(path);
      assert.equal(refused.status, 404, path);
      assert.deepEqual(JSON.parse(refused.body), { code: "own_server", error: "That isn't on your own server." });
    }
    await ownServerPage(program, subsonic);
  } finally {
    await program.stop();
  }
  assert.deepEqual(await cli("own_sign_out", { remote: true }), { answer: null });
  assert.equal((await cli("desktop_info", {})).answer.own, null);
});

test("a Jellyfin connection signs in as a device, forwards with its token and signs out remotely", TIMEOUT, async () => {
  const { jellyfin } = fakes;
  const signedIn = await signIn("jellyfin", jellyfin.base, "ADA");
  assert.equal(signedIn.answer.username, "Ada");
  assert.match(signedIn.answer.deviceId, /^sonvella-[0-9a-f]{32}$/);
  const [{ token }] = await jellyfin.control("tokens");

  const program = await launch();
  try {
    assert.equal((await program.request("/own/Items")).status, 200);
    assert.match(headerOf((await jellyfin.control("log")).at(-1), "authorization"), new RegExp(`Token="${token}"`));
    const audio = await program.request("/own/Items/j1/Download", { headers: { Range: "bytes=0-" } });
    assert.equal(audio.status, 206);
    assert.equal(headerOf((await jellyfin.control("log")).at(-1), "range"), "bytes=0-4194303");
  } finally {
    await program.stop();
  }
  assert.deepEqual(await cli("own_sign_out", { remote: true }), { answer: null });
  assert.deepEqual(await jellyfin.control("tokens"), []);
  assert.deepEqual(await cli("own_sign_out", { remote: false }), { answer: null });
});
