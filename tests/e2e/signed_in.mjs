// The start most browser tests share: the fake Kestle service, the real program pointed at it, and
// Debian's Chromium with one page on the program's address, signed in to the fake's own account.
// The device token goes to the Secret Service, so these tests run on the session bus of
// tests/shell/run_with_keyring.sh, which the program is handed.
import assert from "node:assert/strict";
import { startFakePeer } from "./fake_peer.mjs";
import { launchBrowser, startProgram } from "./program.mjs";

/** The account the fake service knows from its start. */
export const FAKE_ACCOUNT = { login: "ada", password: "correct horse" };

/** Signs the page in as `account` with the page's own request; resolves with the answer's status. */
export function signInStatus(page, account = FAKE_ACCOUNT) {
  return page.evaluate(async ({ login, password }) => {
    const reply = await fetch("/api/auth/signin", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ login, password }),
    });
    return reply.status;
  }, account);
}

/** Runs a native command through the page's own bridge, with the invoke key its entry page carries: { status, body }. */
export function invokeInPage(page, name, args = {}) {
  return page.evaluate(async ({ name, args }) => {
    const key = document.querySelector('meta[name="sonvella-invoke-key"]')?.getAttribute("content");
    const reply = await fetch(`/__ipc/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": key },
      body: JSON.stringify(args),
    });
    return { status: reply.status, body: await reply.json().catch(() => null) };
  }, { name, args });
}

/**
 * Starts the fake service, the program and the browser, opens the program's address in a new page
 * and signs it in. Each step can be joined where a test needs it:
 * - env: more of the program's environment (kept folders, dialog answers, …);
 * - browser: options for launchBrowser (viewport, permissions, …);
 * - seed(fake): before the program starts, what the service should hold;
 * - beforeOpen({ fake, program, browser, page }): before the address is opened (routes, listeners);
 * - signIn: false leaves the page signed out, for tests that sign in their own way or later.
 * Resolves with { fake, program, browser, page, open(path), signIn(account), signOut(), stop() };
 * what was started is stopped again if a later step fails.
 */
export async function startSignedIn({ env = {}, browser: browserOptions = {}, seed, beforeOpen, signIn = true } = {}) {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "runs on a session bus with a keyring");
  const session = {};
  session.stop = async () => {
    await session.browser?.close();
    await session.program?.stop();
    await session.fake?.stop();
  };
  try {
    session.fake = await startFakePeer("kestle");
    await seed?.(session.fake);
    session.program = await startProgram({
      env: { SONVELLA_SERVER: session.fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS, ...env },
    });
    session.browser = await launchBrowser(browserOptions);
    session.page = await session.browser.context.newPage();
    await beforeOpen?.(session);
    await session.page.goto(session.program.address);
    session.open = (path) => session.page.goto(`${session.program.origin}${path}`);
    session.signIn = async (account = FAKE_ACCOUNT) => assert.equal(await signInStatus(session.page, account), 200);
    session.signOut = () => session.page.evaluate(() =>
      fetch("/api/auth/signout", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" }));
    if (signIn) await session.signIn();
    return session;
  } catch (error) {
    await session.stop();
    throw error;
  }
}
