// The settings and account screens in headless Chromium against the real program and the fake
// Kestle service (run under tests/shell/run_with_keyring.sh): routing between the pages, the
// account forms, Last.fm's wait, administration refused to a non-administrator, household sharing,
// the assistant consent through the origin, this computer's folders, the export, and deleting the
// account, after which nothing of it is left on this computer and no secret was ever written out.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { writeFlacFiles } from "./local_library.mjs";
import { contrastOf, layoutProblems } from "./page_checks.mjs";
import { keptFolders } from "./program.mjs";
import { startFakePeer } from "./fake_peer.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 120_000 };
const artifacts = join(dirname(fileURLToPath(import.meta.url)), "artifacts");
const PASSWORD = "correct horse";
const LISTENBRAINZ_TOKEN = "0f3c2a1e-7b9d-4c55-a1b2-c3d4e5f60718";
const folders = keptFolders("sonvella-settings-");
const music = join(folders.root, "Music");
// One long word, as folders copied from an old computer are often named.
const gone = join(folders.root, "Old_drive_with_the_lossless_collection_from_the_computer_before_this_one");

let session;
let fake;
let program;
let page;
const ipcCalls = []; // [name, body] of every command the page sent
const lastfmAsks = []; // the page's requests asking whether Last.fm took the sign-in

const open = (path) => page.goto(`${program.origin}${path}`);
const serviceLog = async (path) => (await fake.control("log")).filter((entry) => entry.path === path || path.test?.(entry.path));
const pathname = () => new URL(page.url()).pathname;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function fetchInPage(path, method = "GET", body) {
  return page.evaluate(async ({ path, method, body }) => {
    const reply = await fetch(path, { method, headers: body === undefined ? {} : { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: reply.status, text: await reply.text() };
  }, { path, method, body });
}

async function waitFor(check, what, ms = 10_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

before(async () => {
  mkdirSync(music);
  mkdirSync(gone);
  writeFlacFiles(music, [{ file: "A/01.flac", title: "One", album: "Alpha", artist: "Ann", track: 1 }]);
  writeFlacFiles(gone, [{ file: "B/01.flac", title: "Two", album: "Beta", artist: "Bo", track: 1 }]);
  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music, gone]) },
    browser: { viewport: { width: 1280, height: 800 }, permissions: ["clipboard-read", "clipboard-write"] },
    seed: (fake) => fake.control("users", { method: "POST", body: { email: "root@example.com", username: "root_op", password: "pw-root-op", kestle: true, isAdmin: true } }),
    beforeOpen: ({ page }) => page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith("/__ipc/")) ipcCalls.push([url.pathname.slice(7), request.postData() ?? ""]);
      if (url.pathname === "/api/settings/scrobbling/lastfm/finish") lastfmAsks.push(request);
    }),
    // The password is typed into the sign-in form, so the secrets check sees what a person types.
    signIn: false,
  });
  ({ fake, program, page } = session);
  await page.getByLabel("Email or username").waitFor();
  await page.getByLabel("Email or username").fill("ada");
  await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.waitForURL((url) => url.pathname === "/");
  await page.getByRole("button", { name: /ada/ }).waitFor();
});

after(async () => {
  await session?.stop();
  folders.remove();
});

test("settings open the right page: Account on a wide window, old anchors lead on, unknown pages go back", TIMEOUT, async () => {
  await open("/settings");
  await page.getByRole("heading", { name: "Account", exact: true }).waitFor({ timeout: 60_000 });
  assert.equal(pathname(), "/settings/account");
  await open("/settings#scrobbling");
  await page.waitForURL((url) => url.pathname === "/settings/connections");
  await page.getByRole("heading", { name: "Scrobbling" }).waitFor();
  await open("/settings/nonsense");
  await page.waitForURL((url) => url.pathname === "/settings/account");

  await page.setViewportSize({ width: 700, height: 800 });
  await open("/settings");
  await page.getByRole("link", { name: /Household/ }).waitFor();
  assert.equal(pathname(), "/settings");
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("the account forms check before sending (a reserved name, a fast-typed address, a mismatched password), then save a name, an address and a password", TIMEOUT, async () => {
  await open("/settings/account");
  const username = page.getByLabel("Username");
  await username.fill(" Support ");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByText("That username is reserved").waitFor();
  assert.deepEqual(await serviceLog("/api/settings/username"), []);

  await page.getByRole("button", { name: "Change address" }).click();
  const field = page.getByLabel("New address");
  // Typed by the page itself, a key every 40 ms: keys sent from here can reach a busy page further
  // apart than the pause the check waits for, which a person's fast typing never does.
  await field.focus();
  const typedAt = await page.evaluate(async (text) => {
    const input = document.activeElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    let lastKeyAt = 0;
    for (const character of text) {
      lastKeyAt = Date.now();
      setValue.call(input, input.value + character);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
    return lastKeyAt;
  }, "ada-new");
  await page.getByText("Available").waitFor();
  const checks = await serviceLog("/api/settings/handle-available");
  assert.equal(checks.length, 1, "one check for the whole word");
  assert.equal(checks[0].query, "handle=ada-new");
  assert.ok(Date.now() - typedAt >= 300, "asked after the pause");
  await page.keyboard.press("Escape");

  await page.getByLabel("Current password").fill(PASSWORD);
  await page.getByLabel("New password").fill("a new password");
  await page.getByLabel("Confirm password").fill("a new passwort");
  await page.getByRole("button", { name: "Change password" }).click();
  await page.locator(".check.is-error", { hasText: "Passwords match" }).waitFor();
  assert.deepEqual(await serviceLog("/api/settings/password"), []);

  // The name is saved trimmed and in lower case.
  await username.fill(" Ada_Two ");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByText("Username changed").waitFor();
  assert.equal(await username.inputValue(), "ada_two");
  assert.deepEqual((await serviceLog("/api/settings/username")).map((entry) => JSON.parse(entry.body)), [{ username: "ada_two" }]);
  await page.getByRole("button", { name: /ada_two/ }).waitFor();

  const dialog = page.getByRole("dialog", { name: "Change your address" });
  await page.getByRole("button", { name: "Change address" }).click();
  await dialog.getByLabel("New address").fill("ada-new");
  await dialog.getByText("Available").waitFor();
  await dialog.getByLabel("I will update my Subsonic apps and bookmarks.").check();
  await dialog.getByRole("button", { name: "Change address" }).click();
  await page.getByText("Address changed. Enter the new one in your Subsonic apps.").waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual((await serviceLog("/api/settings/handle")).map((entry) => JSON.parse(entry.body)), [{ handle: "ada-new" }]);

  const changePassword = async (from, to) => {
    await page.getByLabel("Current password").fill(from);
    await page.getByLabel("New password").fill(to);
    await page.getByLabel("Confirm password").fill(to);
    await page.getByRole("button", { name: "Change password" }).click();
    await page.getByText("Password changed. Other devices and the Sonvella app were signed out.").last().waitFor();
    await waitFor(async () => (await page.getByLabel("Current password").inputValue()) === "", "the password fields emptied");
  };
  await changePassword(PASSWORD, "a new password");
  await changePassword("a new password", PASSWORD);
  assert.deepEqual((await serviceLog("/api/settings/password")).map((entry) => JSON.parse(entry.body)),
    [{ current: PASSWORD, next: "a new password" }, { current: "a new password", next: PASSWORD }]);
  await username.fill("ada");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await waitFor(async () => (await serviceLog("/api/settings/username")).length === 2 && (await username.inputValue()) === "ada", "the name back");
});

test("Last.fm's wait asks again 3 s after each answer, never while one is out, and stops when the page is left", TIMEOUT, async () => {
  // Each of the first answers comes 1.5 s late: a wait on a fixed beat would ask again 1.5 s
  // after such an answer, and one on a shorter beat would have two asks out at once.
  const LATE = 1500;
  await fake.control("faults", { method: "POST", body: { method: "POST", path: "/api/settings/scrobbling/lastfm/finish", actions: Array(4).fill({ delayMs: LATE }) } });
  await open("/settings/connections");
  await page.getByRole("button", { name: "Connect Last.fm" }).click();
  await page.getByText("Waiting for Last.fm...").waitFor();
  await waitFor(() => lastfmAsks.length >= 4, "four rounds of asking", 40_000);
  // Measured by the browser's own clock, from the end of one answer to the start of the next
  // ask, so neither a slow answer nor a late event on a busy machine moves the figures.
  const rounds = await Promise.all(lastfmAsks.slice(0, 4).map(async (request) => {
    await (await request.response()).finished();
    const timing = request.timing();
    return { start: timing.startTime, end: timing.startTime + timing.responseEnd, took: timing.responseEnd };
  }));
  assert.ok(rounds.every((round) => round.took >= LATE), `the answers came late: ${JSON.stringify(rounds)}`);
  const waits = rounds.slice(1).map((round, index) => Math.round(round.start - rounds[index].end));
  // The upper bound leaves a late timer on a busy machine 2 s; a wait of 5 s is not "every 3 s".
  assert.ok(waits.every((wait) => wait >= 2990 && wait < 5000), `asked 3 s after each answer: ${waits}`);
  await page.getByRole("link", { name: "Account", exact: true }).click();
  await page.waitForURL((url) => url.pathname === "/settings/account");
  const asked = lastfmAsks.length;
  await sleep(4000 + LATE);
  assert.equal(lastfmAsks.length, asked, "no asking after leaving");
  assert.equal((await fake.control("scrobbling")).finishes, asked);
});

test("connections: an assistant removed; ListenBrainz connected by its token, past plays imported and removed; Last.fm's earlier plays sent, stopped and sent on", TIMEOUT, async () => {
  await fake.control("devices", {
    method: "POST",
    body: { assistants: [{ id: "as1", clientName: "Tune helper", clientHost: "chat.example", scopes: ["library:read", "library:organize"], lastUsedAt: null, createdAt: "2026-12-01T10:00:00Z" }] },
  });
  await open("/settings/account");
  await page.getByRole("link", { name: "Connections", exact: true }).click();
  const assistant = page.locator(".settings-row-item", { hasText: "Tune helper" });
  await assistant.getByText("chat.example. See your library, Organize. Connected Dec 1, 2026", { exact: false }).waitFor();
  await assistant.getByRole("button", { name: "Remove" }).click();
  const asking = page.getByRole("dialog", { name: "Remove this assistant?" });
  await asking.getByText("Tune helper can't use your library from now on. You can connect it again later.").waitFor();
  await asking.getByRole("button", { name: "Remove" }).click();
  await page.getByRole("status").filter({ hasText: "Tune helper was disconnected" }).waitFor();
  await assistant.waitFor({ state: "detached" });
  assert.deepEqual((await fake.control("devices")).assistants, []);

  // Connected through ListenBrainz's token: the field is emptied and the name shown. Its import
  // then moves on while the page asks every 2 s.
  await page.getByLabel("User token").fill(LISTENBRAINZ_TOKEN);
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await page.getByText("ListenBrainz as ada-lb", { exact: true }).waitFor();
  assert.equal(await page.getByLabel("User token").count(), 0);
  const listenbrainz = page.locator('[data-service="listenbrainz"]');
  await listenbrainz.getByText("Bring in your past plays from ListenBrainz,", { exact: false }).waitFor();
  await listenbrainz.getByRole("button", { name: "Import plays" }).click();
  await listenbrainz.getByText("100 of 300 plays checked, 50 plays added so far. You can leave this page.").waitFor();
  await listenbrainz.getByText(/^150 plays came from ListenBrainz, last checked [A-Z][a-z]{2} \d+, \d{4}\.$/).waitFor();
  await listenbrainz.getByRole("button", { name: "Remove imported plays" }).click();
  const removal = page.getByRole("dialog", { name: "Remove the 150 plays from ListenBrainz?" });
  await removal.getByRole("button", { name: "Remove" }).click();
  await page.getByRole("status").filter({ hasText: "Plays from ListenBrainz removed" }).waitFor();
  await listenbrainz.getByRole("button", { name: "Import plays" }).waitFor();
  const removals = (await serviceLog("/api/settings/scrobbling/listenbrainz/import")).map((entry) => entry.method);
  assert.deepEqual(removals, ["POST", "DELETE"]);

  // Last.fm takes the sign-in now; it holds 12 plays from before, sent only when asked.
  await fake.control("scrobbling", { method: "POST", body: { lastfmAllowed: true } });
  const lastfm = page.locator('[data-service="lastfm"]');
  await lastfm.getByRole("button", { name: "Connect Last.fm" }).click();
  await page.getByRole("status").filter({ hasText: "Connected to Last.fm as ada-fm" }).waitFor();
  await lastfm.getByText("Sonvella has 12 plays from the 14 days before you connected. Send them to Last.fm too? (It doesn't take older plays.)").waitFor();
  await lastfm.getByRole("button", { name: "Send past plays" }).click();
  const sending = page.getByRole("dialog", { name: "Send 12 plays to Last.fm?" });
  await sending.getByText("If another app sent these plays to Last.fm back then, they may count twice there.").waitFor();
  await sending.getByRole("button", { name: "Yes, send them" }).click();
  await lastfm.getByText(/^\d+ of 12 plays sent\. You can leave this page\.$/).waitFor();
  await lastfm.getByRole("button", { name: "Stop", exact: true }).click();
  await lastfm.getByText(/^Stopped\. \d+ of 12 plays sent\.$/).waitFor();
  await lastfm.getByRole("button", { name: "Go on" }).click();
  await lastfm.getByText("12 plays from before you connected went to Last.fm.").waitFor();
  const sends = (await serviceLog("/api/settings/scrobbling/lastfm/send")).map((entry) => entry.method);
  assert.deepEqual(sends, ["POST", "DELETE", "POST"]);
});

test("apps & devices: a device renamed and removed, and the app password shown only once", TIMEOUT, async () => {
  await open("/settings/account");
  await page.getByRole("link", { name: "Apps & devices" }).click();
  const row = (name) => page.locator(".settings-row-item", { hasText: name });
  await row("Ada’s phone").getByText("iPhone, app 2.3.0. Last used", { exact: false }).waitFor();

  // An unchanged name only closes; a new one is sent trimmed and the list asked again.
  const rename = page.getByRole("dialog", { name: "Rename device" });
  await row("Ada’s phone").getByRole("button", { name: "Rename" }).click();
  await rename.getByRole("button", { name: "Save" }).click();
  await rename.waitFor({ state: "detached" });
  await row("Ada’s phone").getByRole("button", { name: "Rename" }).click();
  await rename.getByLabel("Name").fill("  Pocket  ");
  await rename.getByRole("button", { name: "Save" }).click();
  await rename.waitFor({ state: "detached" });
  await row("Pocket").waitFor();
  const patches = (await serviceLog("/api/devices/dev2")).filter((entry) => entry.method === "PATCH").map((entry) => JSON.parse(entry.body));
  assert.deepEqual(patches, [{ name: "Pocket" }]);

  // A refused removal says why in the dialog and keeps the device; the next one signs it out.
  await fake.control("faults", { method: "POST", body: { method: "DELETE", path: "/api/devices/dev2", actions: [{ status: 409, body: JSON.stringify({ error: "That device is syncing right now" }) }] } });
  await row("Pocket").getByRole("button", { name: "Remove" }).click();
  const removing = page.getByRole("dialog", { name: "Remove this device?" });
  await removing.getByText("Pocket is signed out of the Sonvella app right away. You can sign in on it again later.").waitFor();
  await removing.getByRole("button", { name: "Remove" }).click();
  await removing.getByText("That device is syncing right now").waitFor();
  await removing.getByRole("button", { name: "Remove" }).click();
  await page.getByRole("status").filter({ hasText: "Pocket was signed out" }).waitFor();
  await removing.waitFor({ state: "detached" });
  await row("Pocket").waitFor({ state: "detached" });
  assert.deepEqual((await fake.control("devices")).devices.map((device) => device.id), ["dev1"]);

  // The new app password shows right after it is made, and never again.
  await page.getByText("No app password yet.").waitFor();
  await page.getByRole("button", { name: "Create app password" }).click();
  await page.getByText("Copy it now. It is shown only once.").waitFor();
  const made = (await page.locator(".settings-form", { hasText: "Your new app password" }).locator("code").textContent()).trim();
  await page.getByRole("link", { name: "Account", exact: true }).click();
  await page.getByRole("link", { name: "Apps & devices" }).click();
  await page.getByText("You have an app password. Making a new one stops the old one from working.").waitFor();
  assert.equal(await page.getByText("Your new app password").count(), 0);
  assert.equal(await page.getByText(made).count(), 0);
  await page.locator(".row-actions", { has: page.getByRole("button", { name: "Make a new app password" }) }).getByRole("button", { name: "Remove" }).click();
  const removePassword = page.getByRole("dialog", { name: "Remove the app password?" });
  await removePassword.getByText("Apps using it stop working until you make a new one.").waitFor();
  await removePassword.getByRole("button", { name: "Remove" }).click();
  await page.getByText("No app password yet.").waitFor();
  assert.deepEqual((await serviceLog("/api/settings/app-password")).map((entry) => entry.method), ["POST", "DELETE"]);
});

test("administration is refused to a non-administrator, in the page and at the service", TIMEOUT, async () => {
  await open("/admin");
  await page.getByRole("heading", { name: "This page is not here" }).waitFor();
  const deletion = await fetchInPage("/api/admin/users/delete", "POST", { ids: ["usr-ada", "usr-bo"] });
  assert.equal(deletion.status, 403);
  assert.deepEqual((await fake.control("admin")).deleted, []);
});

test("an administrator's sign-up link starts with the service's address, and a part-way marking says how far it got", TIMEOUT, async () => {
  await fetchInPage("/api/auth/signout", "POST", {});
  await fetchInPage("/api/auth/signin", "POST", { login: "root_op", password: "pw-root-op" });
  await fake.control("admin", {
    method: "POST",
    body: {
      accounts: [
        { email: "t1@example.test", username: "t1", looksLikeTest: true },
        { email: "t2@example.test", username: "t2", looksLikeTest: true, plays: 40,
          stats: { apps: ["ios"], players: ["Substreamer"], playlists: 2, household: { role: "member", members: 3, share: "playlists" }, invitesSent: 2, invitesAccepted: 1 } },
        { email: "t3@example.test", username: "t3", looksLikeTest: true },
      ],
      failMark: ["t2@example.test"],
    },
  });
  await open("/admin");
  await page.getByRole("heading", { name: "Admin", exact: true }).waitFor();
  await page.getByRole("button", { name: "Mark as test" }).first().click();
  await page.getByText("Marked 1 of 3 test accounts. The database is busy").waitFor();
  await page.getByText("2 look like test accounts").waitFor();

  // The account still counted shows what it uses and its household, and its details in full.
  const row = page.getByRole("row").filter({ hasText: "t2@example.test" });
  await row.getByText("t2 · iPhone · In a household of 3").waitFor();
  await row.getByText("Details and actions").click();
  const details = Object.fromEntries(await row.locator(".admin-details dt").evaluateAll((terms) => terms.map((term) => [term.textContent, term.nextElementSibling.textContent])));
  assert.deepEqual(
    { plays: details.Plays, uses: details.Uses, from: details["Plays from"], household: details.Household, invites: details["Household invites"], page: details["Kestle page"] },
    { plays: "40 in all, 2 playlists", uses: "iPhone", from: "Substreamer", household: "Member, 3 people, shares playlists", invites: "2 sent, 1 joined", page: "Off" },
  );

  await page.getByRole("button", { name: "Create invite" }).click();
  await page.getByRole("button", { name: "Copy sign-up link" }).click();
  const link = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(link.startsWith(`${fake.base}/signup?invite=`), link);

  // Your data's Backup as the operator sees it: none yet, a run started here, one that failed, one
  // started elsewhere meanwhile, and a target taken away.
  await open("/settings/data");
  await page.getByText("No backup yet").waitFor();
  await page.getByText(/^Next backup /).waitFor();
  await page.getByRole("button", { name: "Back up now" }).click();
  await page.getByText("Backup started").waitFor();
  await page.getByText(/Backing up now, \d+ files? copied so far$/).waitFor();
  assert.equal(await page.getByRole("button", { name: "Backing up" }).isDisabled(), true);
  await page.getByText(/^Last backup finished /).waitFor({ timeout: 30_000 });
  const recent = page.locator(".settings-form").filter({ hasText: "Recent runs" });
  await recent.getByText("Done", { exact: true }).waitFor();
  await recent.getByText(/^\d+ files, \d+(\.\d)? [KMG]?B$/).waitFor();

  await fake.control("backup", { method: "POST", body: { failNext: true } });
  await page.getByRole("button", { name: "Back up now" }).click();
  await page.getByText(/^Last backup failed /).waitFor({ timeout: 30_000 });
  await page.getByText(/^Last good backup .+\.$/).waitFor();
  await page.getByText("Unreadable file · 2 files").waitFor();
  await page.getByText("Upload them again.").waitFor();
  await page.getByText("Show details").click();
  await page.getByText(/a\.flac: EIO/).waitFor();
  await recent.getByText("Failed", { exact: true }).waitFor();
  await recent.getByText(/, 2 problems$/).waitFor();

  await fetchInPage("/api/admin/backup/run", "POST", {});
  await page.getByRole("button", { name: "Back up now" }).click();
  await page.getByText("A backup is already running.").waitFor();
  await page.getByText(/^Last backup finished /).waitFor({ timeout: 30_000 });
  await fake.control("backup", { method: "POST", body: { configured: false } });
  await page.getByRole("button", { name: "Back up now" }).click();
  await page.getByText("No backup target is set up on the server.").waitFor();
  await page.getByText("Set BACKUP_DRIVER on the server to copy every file to a second place each night.").waitFor();
  await fake.control("backup", { method: "POST", body: { configured: true } });

  await fetchInPage("/api/auth/signout", "POST", {});
  await fetchInPage("/api/auth/signin", "POST", { login: "ada", password: PASSWORD });
});

test("a 51st household playlist can't be ticked", TIMEOUT, async () => {
  for (let i = 1; i <= 51; i++) {
    const made = await fetchInPage("/api/playlists", "POST", { name: `List ${String(i).padStart(2, "0")}`, trackIds: ["trk1"] });
    assert.equal(made.status, 200, made.text);
  }
  await fake.control("household", { method: "POST", body: { household: { owner: "ada@example.com", members: [{ email: "ada@example.com", name: "Ada" }] } } });
  await open("/settings/household");
  await page.getByLabel("Choose playlists").check();
  await page.getByText("You can share up to 50 playlists.").waitFor();
  const boxes = page.locator(".share-playlists input[type=checkbox]");
  assert.equal(await boxes.count(), 51);
  for (let i = 0; i < 50; i++) await boxes.nth(i).check();
  assert.equal(await boxes.nth(50).isDisabled(), true);
  await page.getByRole("button", { name: "Save sharing" }).click();
  await page.getByText("Shares: List 01, List 02 and 48 more playlists").waitFor();
});

test("the consent screen reaches the service through the origin, and a page's HTML is no request", TIMEOUT, async () => {
  await fake.control("devices", {
    method: "POST",
    body: {
      consents: {
        u1: { clientName: "Notes helper", clientHost: "127.0.0.1:7777", verified: false, scopes: ["library:read", "library:edit"], redirect: `${program.origin}/` },
      },
    },
  });
  await fake.control("faults", {
    method: "POST",
    body: { path: "/connect/u2/details", actions: [{ status: 200, body: "<!doctype html><title>x</title>", headers: { "Content-Type": "text/html" } }] },
  });
  await open("/connect/u2");
  await page.getByText("Could not connect").waitFor();

  await open("/connect/u1");
  await page.getByText("“Notes helper” (an app on this computer) asks to use the library of ada").waitFor();
  await page.getByLabel(/Fix tags/).uncheck();
  await page.getByRole("button", { name: "Allow", exact: true }).click();
  await page.waitForURL((url) => url.pathname === "/" && url.search === "?code=granted");
  assert.deepEqual((await fake.control("devices")).decisions, [{ uid: "u1", allow: true, scopes: ["library:read"] }]);
  const [details] = await serviceLog("/connect/u1/details");
  assert.match(details.headers.find(([name]) => name.toLowerCase() === "authorization")[1], /^Bearer dev_/);
});

test("a TV's code from the address is looked up at once; the TV is signed in or turned away", TIMEOUT, async () => {
  await fake.control("devices", { method: "POST", body: { tvCodes: { ABCDEFGH: "Living room", WXYZ2345: "Den" } } });
  await open("/tv?code=abc");
  assert.equal(await page.getByLabel("Code").inputValue(), "ABC");
  assert.equal(await page.getByRole("button", { name: "Continue" }).isDisabled(), true);
  assert.deepEqual(await serviceLog(/^\/api\/auth\/tv\/code\//), [], "an incomplete code is not looked up");

  await open("/tv?code=abcd-efgh");
  await page.getByText("Sign in to Sonvella on Living room?").waitFor();
  await page.getByText("It will use the account ada (ada@example.com).", { exact: false }).waitFor();
  assert.deepEqual((await serviceLog(/^\/api\/auth\/tv\/code\//)).map((entry) => entry.path), ["/api/auth/tv/code/ABCDEFGH"]);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByText("Done. Your Apple TV is signed in.").waitFor();
  assert.equal(await page.getByRole("link", { name: "Settings > Apps & devices" }).getAttribute("href"), "/settings/devices");

  await open("/tv");
  await page.getByLabel("Code").fill("zzzz-9999");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByText("That code is not right. Check the TV and try again.").waitFor();
  await page.getByLabel("Code").fill("wxyz2345");
  assert.equal(await page.getByLabel("Code").inputValue(), "WXYZ-2345");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("button", { name: "Not my TV" }).click();
  await page.getByText("The TV was not signed in.").waitFor();
  assert.deepEqual((await fake.control("devices")).tv, [{ code: "ABCDEFGH", decision: "approve" }, { code: "WXYZ2345", decision: "deny" }]);
});

test("this computer: adding folders, automatic uploads, a missing drive, and the download folder", TIMEOUT, async () => {
  await open("/settings/computer");
  await page.evaluate(() => window.sonvellaSettings.setItem("sonvella.upload.convert", "flac"));
  await page.getByRole("button", { name: "Add a folder" }).click();
  await page.getByText(`1 album, 1 song · ${music}`).waitFor({ timeout: 30_000 });
  await page.getByRole("button", { name: "Add a folder" }).click();
  await page.getByText(`1 album, 1 song · ${gone}`).waitFor({ timeout: 30_000 });
  // A folder's long name and path stay inside its row, beside its buttons, in a small window too.
  await page.setViewportSize({ width: 700, height: 600 });
  assert.deepEqual(await layoutProblems(page), []);
  await page.setViewportSize({ width: 1280, height: 800 });

  // Nothing of the folder is online yet: its row offers to put it online, through the one add dialog.
  await page.getByRole("listitem").filter({ hasText: music }).getByRole("button", { name: "Add to Kestle" }).click();
  const addDialog = page.getByText(/^Add .+ to your Kestle$/);
  await addDialog.waitFor();
  await page.keyboard.press("Escape");
  await addDialog.waitFor({ state: "detached" });

  await page.getByRole("listitem").filter({ hasText: music }).getByLabel("Upload new music in this folder to my Kestle").check();
  await waitFor(() => ipcCalls.some(([name]) => name === "online_set_auto"), "online_set_auto");
  const [, auto] = ipcCalls.find(([name]) => name === "online_set_auto");
  assert.deepEqual(JSON.parse(auto), { folder: music, on: true, convert: "flac" });

  rmSync(gone, { recursive: true, force: true });
  await page.reload();
  await page.getByText(`Not connected · ${gone}`).waitFor();
  await page.getByRole("button", { name: "Remove Old_drive_with_the_lossless_collection_from_the_computer_before_this_one from the library" }).click();
  await waitFor(async () => (await page.getByText(gone).count()) === 0, "the missing folder to go");

  const select = page.getByLabel("Albums you download from your Kestle go to");
  // Where downloads go is said before the buttons that add and read folders.
  assert.ok(await select.evaluate((field) => Boolean(field.compareDocumentPosition(
    [...document.querySelectorAll("button")].find((button) => button.textContent === "Add a folder")) & Node.DOCUMENT_POSITION_FOLLOWING)));
  // A downloads.json cut short is kept aside before the choice is written, and the page says so once.
  const data = join(folders.data, "sonvella");
  const damaged = '{"folder": "/media/old dri';
  writeFileSync(join(data, "downloads.json"), damaged);
  await select.selectOption(music);
  await waitFor(() => ipcCalls.some(([name, body]) => name === "offline_set_folder" && JSON.parse(body).path === music), "the music folder chosen");
  const keptCopies = () => readdirSync(data).filter((name) => name.startsWith("downloads.json.bad-"));
  await waitFor(() => keptCopies().length > 0, "the damaged downloads.json kept aside");
  const copies = keptCopies();
  assert.equal(copies.length, 1, copies.join(", "));
  assert.equal(readFileSync(join(data, copies[0]), "utf8"), damaged);
  const told = page.locator(".toast", { hasText: "Sonvella couldn't read its file downloads.json" });
  await told.waitFor();
  assert.equal(await told.locator(".toast-text").textContent(), `Sonvella couldn't read its file downloads.json, so it kept it as ${join(data, copies[0])} and went on with what it could read from it.`);
  await told.getByRole("button", { name: "Show in Files" }).waitFor();
  mkdirSync(artifacts, { recursive: true });
  for (const [theme, width] of [["light", 1280], ["dark", 700]]) {
    await page.emulateMedia({ colorScheme: theme });
    await page.setViewportSize({ width, height: 800 });
    await page.screenshot({ path: join(artifacts, `file-kept-aside-${theme}-${width}.png`) });
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.setViewportSize({ width: 1280, height: 800 });
  // Told once: a reloaded page asks again and hears of nothing.
  const askedAgain = page.waitForResponse((reply) => new URL(reply.url()).pathname === "/__ipc/kept_aside_files");
  await page.reload();
  assert.equal(await (await askedAgain).text(), "[]");
  const defaultPath = await select.locator("option").first().getAttribute("value");
  await select.selectOption(defaultPath);
  await waitFor(() => ipcCalls.some(([name, body]) => name === "offline_set_folder" && JSON.parse(body).path === null), "the default sent as null");

  // Readings that fail say so with their text, rather than a control that is missing or unticked.
  const failing = { offline_folder: "The download folder can't be read.", online_auto_folders: "The automatic uploads can't be read." };
  const commandOf = (url) => (url.pathname.startsWith("/__ipc/") ? url.pathname.slice("/__ipc/".length) : "");
  const fails = (url) => Object.hasOwn(failing, commandOf(url));
  await page.route(fails, (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify(failing[commandOf(new URL(route.request().url()))]) }));
  await page.reload();
  for (const text of Object.values(failing)) await page.getByText(text).waitFor({ timeout: 30_000 });
  await page.unroute(fails);
  // In a small window the toasts stand above the bottom bar, not over its buttons.
  await page.setViewportSize({ width: 700, height: 600 });
  const bar = await page.getByRole("navigation", { name: "Sections" }).boundingBox();
  for (const text of Object.values(failing)) {
    const toast = await page.locator(".toast", { hasText: text }).boundingBox();
    assert.ok(toast.y + toast.height <= bar.y, `the toast ${JSON.stringify(toast)} covers the bottom bar ${JSON.stringify(bar)}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  // A failure's words read clearly on the error colour, light and dark.
  const words = page.locator(".toast.is-error .toast-text").first();
  for (const theme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: theme });
    const contrast = await contrastOf(words);
    assert.ok(contrast >= 4.5, `an error toast's text has a contrast of ${contrast.toFixed(2)} in the ${theme} theme`);
  }
  await page.emulateMedia({ colorScheme: "light" });
});

test("a Kestle more than 90% used shows its meter in the warning colour", TIMEOUT, async () => {
  await fake.control("uploads/quota", { method: "POST", body: { bytes: 1 } });
  await open("/settings/data");
  const fill = page.getByRole("progressbar", { name: "Kestle used" }).locator(".progress-fill");
  await fill.waitFor();
  const [colour, warn] = await fill.evaluate((element) => {
    const probe = document.createElement("span");
    probe.style.color = "var(--warn)";
    document.body.append(probe);
    const wanted = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(element).backgroundColor, wanted];
  });
  assert.equal(colour, warn);
  await fake.control("uploads/quota", { method: "POST", body: { bytes: null } });
});

test("the export lands in Downloads as a sound zip; an empty library offers none", TIMEOUT, async () => {
  await open("/settings/data");
  // The service's statistics carry no quota: what is used is said, with no share, meter or table.
  await page.getByText(/^\d+(\.\d)? [KMG]?B used$/).waitFor();
  assert.equal(await page.getByRole("progressbar", { name: "Kestle used" }).count(), 0);
  assert.equal(await page.getByText(/% used$/).count(), 0);
  assert.equal(await page.getByRole("button", { name: /^What fits in/ }).count(), 0);
  await page.getByRole("button", { name: "Download everything" }).click();
  const downloads = join(program.home, "home", "Downloads");
  await waitFor(() => existsSync(downloads) && readdirSync(downloads).some((name) => name.endsWith(".zip")), "the export in Downloads", 30_000);
  const zip = join(downloads, readdirSync(downloads).find((name) => name.endsWith(".zip")));
  execFileSync("unzip", ["-tq", zip]);

  await fake.control("catalog", { method: "POST", body: { albums: [] } });
  await page.reload();
  await page.getByText("Nothing to export yet.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Download everything" }).count(), 0);
});

function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true }).map((name) => join(folder, name)).filter((path) => statSync(path).isFile());
}

test("deleting the account signs this computer out, and no secret was ever written out", TIMEOUT, async () => {
  await open("/settings/devices");
  await page.getByRole("button", { name: "Create app password" }).click();
  const shown = page.locator(".settings-form", { hasText: "Your new app password" }).locator("code");
  await shown.waitFor();
  const appPassword = (await shown.textContent()).trim();
  assert.ok(appPassword.length >= 12);

  const keyring = () =>
    execFileSync("secret-tool", ["search", "--all", "xdg:schema", "com.sonvella.Sonvella.Credential"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  assert.notEqual(keyring().trim(), "", "signed in, a token is kept");

  await open("/settings/account");
  await page.getByRole("button", { name: "Delete account" }).click();
  await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await page.getByRole("dialog").getByRole("button", { name: "Delete account" }).click();
  await page.waitForURL((url) => url.pathname === "/signin");
  await page.getByText("Your account was deleted.").waitFor();
  assert.deepEqual((await fake.control("account-settings")).deleted, ["ada@example.com"]);

  const settings = JSON.parse(readFileSync(join(folders.data, "sonvella", "settings.json"), "utf8"));
  assert.equal(settings.account ?? null, null, "no account in settings.json");
  assert.equal(keyring().trim(), "", "no token left in the keyring");

  for (const secret of [PASSWORD, LISTENBRAINZ_TOKEN, appPassword]) {
    assert.ok(!program.stderr().includes(secret), "stderr holds no secret");
    for (const file of [...filesUnder(folders.root), ...filesUnder(program.home)]) {
      if (file.startsWith(music)) continue;
      assert.ok(!readFileSync(file).includes(secret), `${file} holds a secret`);
    }
  }
});

test("an own server's user gets only Account, Preferences and Updates, and its other pages go back", TIMEOUT, async () => {
  const subsonic = await startFakePeer("subsonic");
  try {
    const signedIn = await invokeInPage(page, "own_sign_in", { kind: "subsonic", server: subsonic.base, username: "ada", password: "correct horse" });
    assert.equal(signedIn.status, 200, JSON.stringify(signedIn.body));
    await page.setViewportSize({ width: 700, height: 800 });
    await open("/settings");
    await page.getByRole("navigation", { name: "Settings pages" }).waitFor();
    assert.deepEqual(await page.locator(".settings-list-title").allTextContents(), ["Account", "Preferences", "Updates"]);
    await open("/settings/household");
    await page.waitForURL((url) => url.pathname === "/settings");
    await page.getByRole("navigation", { name: "Settings pages" }).waitFor();
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
    await subsonic.stop();
  }
});
