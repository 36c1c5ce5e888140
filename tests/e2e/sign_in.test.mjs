// Signing in and out end to end: the page, the program's request router and device sign-in, and
// the fake Kestle service of tests/fakes. The device's token goes to the Secret Service, so this
// runs on a private session bus with a keyring of its own (tests/shell/run_with_keyring.sh).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "./fake_peer.mjs";
import { launchBrowser, startProgram } from "./program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = join(here, "artifacts");
const STATUS = {
  needsSetup: false,
  signupMode: "closed",
  householdSignups: false,
  setupCodeRequired: false,
  publicSearch: false,
  freeAccounts: false,
  termsUrl: null,
  analyticsKey: null,
};

let fake; // see startFakePeer
let program;
let browser;

const bus = process.env.DBUS_SESSION_BUS_ADDRESS;

before(async () => {
  if (!bus) return;
  fake = await startFakePeer("kestle");
  program = await startProgram({
    env: { SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: bus },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await fake?.stop();
});

test("signs in with the fake's account, and signing out returns to the sign-in screen", { timeout: 150_000 }, async (t) => {
  if (!bus) {
    t.skip("needs a Secret Service: run it under tests/shell/run_with_keyring.sh");
    return;
  }
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  // What the service allows is the one answer the fake doesn't give yet; the browser gives it. A
  // service without public search sends visitors to the sign-in screen.
  await page.route(
    (url) => url.pathname === "/api/auth/status",
    (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(STATUS) }),
  );
  await page.goto(program.address);
  await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
  // The sign-in screen follows the system's theme like every other screen.
  const panelBackground = () => page.locator(".auth-panel").evaluate((panel) => getComputedStyle(panel).backgroundColor);
  await page.emulateMedia({ colorScheme: "light" });
  assert.equal(await panelBackground(), "rgb(255, 255, 255)");
  await page.emulateMedia({ colorScheme: "dark" });
  assert.equal(await panelBackground(), "rgb(24, 24, 28)");
  await page.emulateMedia({ colorScheme: null });

  await page.goto(`${program.origin}/signin`);
  await page.getByLabel("Email or username").fill("ada");
  await page.getByLabel("Password", { exact: true }).fill("correct horse");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  // Only the address: the account button below shows the page is up, and a loaded page on a busy
  // machine has been seen to take longer than the 30 s a full load gets.
  await page.waitForURL((url) => url.pathname === "/", { waitUntil: "commit", timeout: 60_000 });
  const account = page.getByRole("button", { name: /ada/ });
  await account.waitFor({ timeout: 60_000 });
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, "sign-in-signed-in.png") });

  const signIns = (await fake.control("log")).filter((entry) => entry.method === "POST" && entry.path === "/api/auth/device");
  assert.equal(signIns.length, 1, "the program signed the device in once");

  await account.click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
  await page.getByLabel("Email or username").waitFor();
  assert.equal(await page.getByRole("button", { name: /ada/ }).count(), 0);
  const signOuts = (await fake.control("log")).filter((entry) => entry.path === "/api/auth/device/signout");
  assert.equal(signOuts.length, 1, "the device's sign-in was ended at the service");
});

// A sign-in whose answer stops after five bytes: the page says the service stopped answering once
// the program's no-byte limit passes (shortened here; its real value is under a minute), instead
// of "Signing in…" until the whole-call limit of 15 minutes.
test("a sign-in answer that stalls midway ends in a clear message", { timeout: 120_000 }, async (t) => {
  if (!bus) {
    t.skip("needs a Secret Service: run it under tests/shell/run_with_keyring.sh");
    return;
  }
  const IDLE_SECONDS = 3;
  const stalling = await startProgram({
    env: { SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: bus, SONVELLA_HTTP_IDLE_MS: String(IDLE_SECONDS * 1000) },
  });
  const page = await browser.context.newPage();
  try {
    await page.route(
      (url) => url.pathname === "/api/auth/status",
      (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(STATUS) }),
    );
    await fake.control("faults", { method: "POST", body: { method: "POST", path: "/api/auth/device", actions: [{ stallAfter: 5 }] } });
    await page.goto(stalling.address);
    await page.goto(`${stalling.origin}/signin`);
    await page.getByLabel("Email or username").fill("ada");
    await page.getByLabel("Password", { exact: true }).fill("correct horse");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByRole("button", { name: /Signing in/ }).waitFor();
    const message = page.getByText(`The server stopped answering (nothing came for ${IDLE_SECONDS} seconds)`);
    await message.waitFor({ timeout: 60_000 });
    assert.match(await message.textContent(), /^Could not reach Sonvella\. /);
    await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, "sign-in-stalled.png") });
  } finally {
    await page.close();
    await fake.control("faults", { method: "DELETE" });
    await stalling.stop();
  }
});
