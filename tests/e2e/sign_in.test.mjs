// Signing in and out end to end: the page, the program's request router and device sign-in, and
// the fake Kestle service of tests/fakes. The device's token goes to the Secret Service, so this
// runs on a private session bus with a keyring of its own (tests/shell/run_with_keyring.sh).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, startProgram } from "./program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = join(here, "artifacts");
const FAKE = join(here, "..", "fakes", "kestle.mjs");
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

let fake;
let fakePort;
let program;
let browser;

async function startFake() {
  const child = spawn(process.execPath, [FAKE, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the fake service ended (${code})`)));
  });
  child.stdout.resume();
  return { child, port: JSON.parse(line).port };
}

async function fakeLog() {
  const answer = await fetch(`http://127.0.0.1:${fakePort}/__control/log`);
  return answer.json();
}

const bus = process.env.DBUS_SESSION_BUS_ADDRESS;

before(async () => {
  if (!bus) return;
  fake = await startFake();
  fakePort = fake.port;
  program = await startProgram({
    env: { SONVELLA_SERVER: `http://127.0.0.1:${fakePort}`, DBUS_SESSION_BUS_ADDRESS: bus },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  fake?.child.kill();
});

test("signs in with the fake's account, and signing out returns to the sign-in screen", { timeout: 90_000 }, async (t) => {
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

  await page.goto(`${program.origin}/signin`);
  await page.getByLabel("Email or username").fill("ada");
  await page.getByLabel("Password", { exact: true }).fill("correct horse");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.waitForURL((url) => url.pathname === "/");
  const account = page.getByRole("button", { name: /ada/ });
  await account.waitFor();
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, "sign-in-signed-in.png") });

  const signIns = (await fakeLog()).filter((entry) => entry.method === "POST" && entry.path === "/api/auth/device");
  assert.equal(signIns.length, 1, "the program signed the device in once");

  await account.click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
  await page.getByLabel("Email or username").waitFor();
  assert.equal(await page.getByRole("button", { name: /ada/ }).count(), 0);
  const signOuts = (await fakeLog()).filter((entry) => entry.path === "/api/auth/device/signout");
  assert.equal(signOuts.length, 1, "the device's sign-in was ended at the service");
});
