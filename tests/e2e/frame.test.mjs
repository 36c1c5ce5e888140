// The page's frame against the real program in headless mode: where a visitor lands, the route
// guards and redirects, the search box and Browse, the confirm-email banner, the wall as the start
// page, the offline card, the "was updated" card, the sign-in screens' checks and the way to an
// own server. Where a test needs the service to say who is signed in, the browser
// answers "/api/" itself from a small script (`scriptService`), and every other "/api/" request
// fails the test; the program still serves the page, its files and its commands.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, startProgram } from "./program.mjs";

const artifacts = join(dirname(fileURLToPath(import.meta.url)), "artifacts");
const TIMEOUT = { timeout: 60_000 };

const USER = {
  id: "usr-ada",
  email: "ada@example.com",
  username: "ada",
  handle: "ada",
  isAdmin: false,
  quotaBytes: 500 * 1024 ** 3,
  usedBytes: 120 * 1024 ** 3,
  createdVia: "signup",
  createdAt: "2024-01-01T00:00:00.000Z",
  kestle: true,
  emailConfirmed: true,
};

const STATUS = {
  needsSetup: false,
  signupMode: "open",
  householdSignups: false,
  setupCodeRequired: false,
  publicSearch: true,
  freeAccounts: true,
  termsUrl: null,
  analyticsKey: null,
  confirmsEmail: false,
  addressDomain: null,
};

/** A port nothing listens on: bound once, then closed. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * Answers the page's "/api/" requests in the browser: who is signed in, what the service allows,
 * and any extra routes of a test. Requests nobody scripted are answered 599 and collected.
 */
async function scriptService(page, { user = null, status = STATUS, routes = {} } = {}) {
  const unexpected = [];
  const requests = [];
  await page.route(
    (url) => url.pathname.startsWith("/api/"),
    async (route) => {
      const request = route.request();
      const path = new URL(request.url()).pathname;
      const key = `${request.method()} ${path}`;
      requests.push({ key, body: request.postData() });
      const json = (status, body) => route.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) });
      if (routes[key]) return json(...routes[key](request));
      if (key === "GET /api/me") return user ? json(200, { user }) : json(401, { error: "Sign in", code: "signed_out" });
      if (key === "GET /api/auth/status") return json(200, status);
      unexpected.push(key);
      return json(599, { error: `Nobody scripted ${key}` });
    },
  );
  return { unexpected, requests };
}

/** Page titles are set just after the page renders. */
async function expectTitle(page, title) {
  await page.waitForFunction((expected) => document.title === expected, title, { timeout: 10_000 }).catch(() => {});
  assert.equal(await page.title(), title);
}

const heading = (page, name) => page.locator("main").getByRole("heading", { name, exact: true });

async function shoot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `frame-${name}.png`) });
}

describe("the frame with a reachable service", () => {
  let program;
  let browser;
  let origin;

  const unscripted = [];

  before(async () => {
    // The built-in service address is in effect (the server chooser offers an own server then),
    // and no request of these pages may reach the program's "/api/": the browser answers them all.
    program = await startProgram({ env: { SONVELLA_SERVER: "" } });
    origin = program.origin;
    browser = await launchBrowser({ colorScheme: "light" });
    await browser.context.route(
      (url) => url.pathname.startsWith("/api/"),
      (route) => {
        unscripted.push(route.request().url());
        // A page closed while its request was on the way has nobody to answer: that is no failure
        // of the page, and the request is still counted above.
        return route
          .fulfill({ status: 599, contentType: "application/json", body: '{"error":"Not scripted"}' })
          .catch(() => {});
      },
    );
    // The one-time token is exchanged for the session cookie once; every page after that is plain.
    const first = await browser.context.newPage();
    await first.goto(program.address);
    await first.close();
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  async function open(path, script) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const service = await scriptService(page, script);
    await page.goto(origin + path);
    return { page, service, errors };
  }

  test("a visitor on / lands on the discover search, and a visitor on the library gets the sign-in prompt", TIMEOUT, async () => {
    // The discover search offers the new releases; the service has none here.
    const { page, service, errors } = await open("/", { routes: { "GET /api/discover/browse": () => [200, { sections: [], genres: [] }] } });
    await page.waitForURL((url) => url.pathname === "/search");
    await heading(page, "Discover").waitFor();
    await expectTitle(page, "Discover · Sonvella");
    await page.getByRole("link", { name: "Create a free account" }).first().waitFor();
    await shoot(page, "visitor");

    await page.getByRole("link", { name: "Albums" }).click();
    await heading(page, "Albums").waitFor();
    await expectTitle(page, "Albums · Sonvella");
    const signIn = page.locator("main").getByRole("link", { name: "Sign in" });
    assert.equal(await signIn.getAttribute("href"), "/signin?next=%2Flibrary%3Ftype%3Dalbums");
    assert.deepEqual(service.unexpected, []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The library page asks for its listings; empty ones will do here.
  const LIBRARY_ROUTES = {
    "GET /api/library/albums": () => [200, { albums: [] }],
    "GET /api/library/genres": () => [200, { genres: [] }],
    "GET /api/library/tracks": () => [200, { tracks: [], total: 0 }],
    // The albums' "Needs attention" link asks which albums a release was found for.
    "GET /api/library/albums/needs-info": () => [200, { albums: [] }],
    "GET /api/household": () => [200, { household: null }],
    // The frame follows the user's players for the sidebar's sync lines.
    "GET /api/sync/players": () => [200, { players: [] }],
  };
  // The search page: nothing found in the library or the catalogue, no new releases.
  const SEARCH_ROUTES = {
    "GET /api/library/search": () => [200, { artists: [], albums: [], tracks: [] }],
    "GET /api/discover/search": () => [200, { artists: [], albums: [] }],
    "GET /api/discover/browse": () => [200, { sections: [], genres: [] }],
    // The catalogue's album cards mark what is on the wishlist.
    "GET /api/wishlist": () => [200, { albums: [] }],
  };

  test("/albums?sort=year redirects a user with storage to the library's albums by year", TIMEOUT, async () => {
    const routes = LIBRARY_ROUTES;
    const { page, service } = await open("/albums?sort=year", { user: USER, routes });
    await page.waitForURL((url) => url.pathname === "/library" && url.search === "?type=albums&sort=year");
    await heading(page, "Albums").waitFor();
    await expectTitle(page, "Albums · Sonvella");
    const albums = page.getByRole("link", { name: "Albums" });
    assert.equal(await albums.getAttribute("aria-current"), "page");
    await page.getByRole("link", { name: /^Kestle: 120 GB of 500 GB used, 24%$/ }).waitFor();
    await shoot(page, "signed-in");

    await page.goto(origin + "/favorites");
    await page.waitForURL((url) => url.pathname === "/library" && url.search === "?type=songs&fav=1");
    assert.deepEqual(service.unexpected, []);
    await page.close();
  });

  test("any other path under the library lands on the library; typing in the frame's box reaches the search; Browse puts the focus in its field", TIMEOUT, async () => {
    const { page, service } = await open("/library/anything/else", { user: USER, routes: { ...LIBRARY_ROUTES, ...SEARCH_ROUTES } });
    await page.waitForURL((url) => url.pathname === "/library" && url.search === "");
    await heading(page, "Albums").waitFor();

    // Typing searches at once; while on the search page each key replaces the entry.
    const box = page.locator(".sidebar").getByRole("searchbox", { name: "Search your library or find any album" });
    const before = await page.evaluate(() => history.length);
    await box.pressSequentially("lan tern");
    await page.waitForURL((url) => url.pathname === "/search" && url.searchParams.get("q") === "lan tern");
    assert.equal(await page.evaluate(() => history.length), before + 1, "one entry for the whole search");
    await page.getByText("Nothing in your library matches “lan tern”.").waitFor();
    // The typing stayed in the box it began in, and both fields show the whole text.
    const pageField = page.locator("#search-field");
    assert.equal(await box.inputValue(), "lan tern");
    assert.equal(await pageField.inputValue(), "lan tern");
    assert.equal(await box.evaluate((element) => element === document.activeElement), true);
    // Typed in the page's own field, the frame's box follows.
    await pageField.fill("lantern");
    await page.waitForFunction(() => document.querySelector(".sidebar input[type=search]")?.value === "lantern");

    // Browse on the search page itself: the page's own field takes the focus.
    await page.evaluate(() => document.activeElement?.blur());
    await page.locator(".sidebar").getByRole("link", { name: "Browse" }).click();
    await page.waitForFunction(() => document.activeElement?.id === "search-field");
    assert.deepEqual(service.unexpected, []);
    await page.close();
  });

  test("a page opened after going back cuts the history ahead: Forward is off on it, also after a reload", TIMEOUT, async () => {
    const { page } = await open("/library?type=albums", { user: USER, routes: LIBRARY_ROUTES });
    await heading(page, "Albums").waitFor();
    const sidebar = page.locator(".sidebar");
    const on = (type) => page.waitForURL((url) => url.pathname === "/library" && url.searchParams.get("type") === type);
    await sidebar.getByRole("link", { name: "Artists", exact: true }).click();
    await on("artists");
    await sidebar.getByRole("link", { name: "Playlists", exact: true }).click();
    await on("playlists");
    const back = sidebar.getByRole("button", { name: "Back" });
    const forward = sidebar.getByRole("button", { name: "Forward" });
    await back.click();
    await on("artists");
    await back.click();
    await on("albums");
    assert.equal(await forward.isEnabled(), true, "Artists and Playlists lie ahead");
    await sidebar.getByRole("link", { name: "Songs", exact: true }).click();
    await on("songs");
    await back.click();
    await on("albums");
    await forward.click();
    await on("songs");
    await page.waitForTimeout(200);
    assert.equal(await forward.isEnabled(), false, "nothing lies ahead of Songs");
    await page.keyboard.press("Alt+ArrowRight");
    await page.waitForTimeout(300);
    assert.equal(new URL(page.url()).searchParams.get("type"), "songs");
    await page.reload();
    await heading(page, "Songs").waitFor();
    await page.waitForTimeout(200);
    assert.equal(await forward.isEnabled(), false, "after a reload too");
    assert.equal(await back.isEnabled(), true);
    await page.close();
  });

  test("a visitor's Browse focuses the frame's search box, the only search field a visitor has", TIMEOUT, async () => {
    const { page } = await open("/", { routes: SEARCH_ROUTES });
    await page.waitForURL((url) => url.pathname === "/search");
    await heading(page, "Discover").waitFor();
    await page.evaluate(() => document.activeElement?.blur());
    await page.locator(".sidebar").getByRole("link", { name: "Browse" }).click();
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Find any album or artist");
    await page.close();
  });

  test("the confirm-email banner sends the link again and says so", TIMEOUT, async () => {
    let sent = 0;
    const routes = { ...LIBRARY_ROUTES, "POST /api/auth/confirm-email/send": () => [200, { ok: (sent += 1) > 0 }] };
    const { page } = await open("/library", { user: { ...USER, emailConfirmed: false }, routes });
    await page.getByText("Confirm your email so the account stays yours. The link went to ada@example.com.").waitFor();
    await page.getByRole("button", { name: "Send the link again" }).click();
    await page.getByText("Sent. Check your inbox.").waitFor();
    assert.equal(sent, 1);
    await shoot(page, "confirm-email");
    await page.close();
  });

  test("a signed-in user on /signin is sent to the pending onboarding step, else to \"next\", else home", TIMEOUT, async () => {
    for (const [address, flow, landing] of [
      ["/signin?next=%2Flibrary%3Ftype%3Dsongs", null, "/library?type=songs"],
      ["/signin?next=%2Flibrary%3Ftype%3Dsongs", { steps: ["account", "address"] }, "/welcome/address"],
      ["/signin", null, "/"],
    ]) {
      const page = await browser.context.newPage();
      if (flow) await page.addInitScript((value) => sessionStorage.setItem("sonvella.signup", value), JSON.stringify(flow));
      await scriptService(page, { user: USER, routes: LIBRARY_ROUTES });
      await page.goto(origin + address);
      await page.waitForURL((url) => url.pathname + url.search === landing);
      await page.close();
    }
  });

  test("with the album wall as the start page, opening the program at / goes to the wall", TIMEOUT, async () => {
    const page = await browser.context.newPage();
    await scriptService(page, { user: USER, routes: LIBRARY_ROUTES });
    await page.goto(origin + "/");
    await page.waitForFunction(() => window.sonvellaSettings);
    await page.evaluate(() =>
      Promise.all([window.sonvellaSettings.setItem("sonvella.albums-view", "cases"), window.sonvellaSettings.setItem("sonvella.start", "wall")]),
    );
    await page.goto(origin + "/");
    await page.waitForURL((url) => url.pathname === "/wall");
    await page.getByRole("heading", { name: "Album wall" }).waitFor();
    // The pages of the later tests share this browser's storage: with the wall still on, their
    // explicit albums view would turn into the wall.
    await page.evaluate(() => Promise.all(["sonvella.albums-view", "sonvella.start"].map((key) => window.sonvellaSettings.removeItem(key))));
    await page.close();
  });

  test("a user who isn't an administrator sees the not-found page on /admin", TIMEOUT, async () => {
    const { page } = await open("/admin", { user: USER });
    await heading(page, "This page is not here").waitFor();
    await expectTitle(page, "Not found · Sonvella");
    await page.getByText("It may have been removed, or the link is wrong.").waitFor();
    await shoot(page, "not-found");

    await page.goto(origin + "/admin");
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await scriptService(page, { user: { ...USER, isAdmin: true } });
    await page.reload();
    await heading(page, "Admin").waitFor();
    await page.close();
  });

  test("a page whose chunk can't be loaded shows the \"was updated\" card and reloads once", TIMEOUT, async () => {
    const page = await browser.context.newPage();
    await scriptService(page, { user: USER });
    let loads = 0;
    page.on("load", () => (loads += 1));
    await page.route((url) => /\/assets\/SettingsPage-[^/]+\.js$/.test(url.pathname), (route) => route.abort());
    await page.goto(origin + "/library");
    await heading(page, "Albums").waitFor();
    await page.goto(origin + "/settings");
    await page.getByText("Sonvella was updated. It reloads by itself once nothing is syncing or uploading.").waitFor();
    // The page reloaded for the update once; the second failure doesn't reload again.
    await page.waitForFunction(() => sessionStorage.getItem("sonvella.reloadedForUpdateAt") !== null);
    await page.waitForTimeout(500);
    const loadsAfterCard = loads;
    await page.getByText("Sonvella was updated.", { exact: false }).waitFor();
    assert.ok(loadsAfterCard <= 4, `the page kept reloading (${loadsAfterCard} loads)`);
    // The frame stays around the card.
    await page.getByRole("navigation", { name: "Navigation" }).or(page.getByRole("complementary")).first().waitFor();
    await shoot(page, "was-updated");
    await page.close();
  });

  test("sign-in refuses a \"next\" of //elsewhere and follows a path of this page", TIMEOUT, async () => {
    for (const [next, landing] of [
      ["//x.example", "/"],
      ["https://x.example/", "/"],
      ["/library?type=albums", "/library?type=albums"],
    ]) {
      let signedIn = false;
      const page = await browser.context.newPage();
      const service = await scriptService(page, {
        routes: {
          "POST /api/auth/signin": () => {
            signedIn = true;
            return [200, { user: USER }];
          },
          "GET /api/me": () => (signedIn ? [200, { user: USER }] : [401, { error: "Sign in", code: "signed_out" }]),
        },
      });
      await page.goto(`${origin}/signin?next=${encodeURIComponent(next)}`);
      await page.getByLabel("Email or username").fill("ada");
      await page.getByLabel("Password", { exact: true }).fill("correct horse");
      await page.getByRole("button", { name: "Sign in", exact: true }).click();
      await page.waitForURL((url) => url.origin === origin && url.pathname + url.search === landing);
      const signIn = service.requests.find((r) => r.key === "POST /api/auth/signin");
      assert.deepEqual(JSON.parse(signIn.body), { login: "ada", password: "correct horse" });
      await page.close();
    }
  });

  test("sign-up refuses a 7-character password without sending anything", TIMEOUT, async () => {
    const { page, service } = await open("/signup");
    await page.getByRole("heading", { name: "Claim your kestle" }).waitFor();
    await page.getByLabel("Email").fill("new@example.com");
    await page.getByLabel("Password", { exact: true }).fill("1234567");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByText("Use at least 8 characters for the password.").waitFor();
    assert.equal(service.requests.filter((r) => r.key === "POST /api/auth/signup").length, 0);
    await shoot(page, "sign-up");
    await page.close();
  });

  // A service that confirms e-mails and gives web addresses: a plain sign-up has all four steps.
  const CONFIRMING = { ...STATUS, confirmsEmail: true, addressDomain: "sonvella.me" };
  const stepText = (page) => page.locator(".step-bar-text").textContent();
  const TOKEN = "invite-token-0123456789";

  test("every sign-up form shows its steps, a new server's and a household's without confirming; a taken email offers to sign in as it", TIMEOUT, async () => {
    for (const { name, status, path, invite, heading: title, steps } of [
      { name: "plain", status: CONFIRMING, path: "/signup", heading: "Claim your kestle", steps: "Step 1 of 4 · Account" },
      { name: "setup", status: { ...CONFIRMING, needsSetup: true }, path: "/signup", heading: "Set up Sonvella", steps: "Step 1 of 3 · Account" },
      {
        name: "household", status: { ...CONFIRMING, householdSignups: true }, path: `/household/join#token=${TOKEN}`,
        invite: { ownerName: "Ada", email: "new@example.com", hasAccount: false }, heading: "Join Ada’s household", steps: "Step 1 of 3 · Account",
      },
    ]) {
      const { page, service } = await open(path, {
        status,
        routes: {
          "POST /api/household/invite": () => [200, invite],
          "POST /api/auth/signup": () => [409, { error: "That email is taken", code: "taken" }],
        },
      });
      await page.getByRole("heading", { name: title }).waitFor();
      assert.equal(await stepText(page), steps, name);
      if (name === "plain") {
        await page.getByLabel("Email").fill("ada@example.com");
        await page.getByLabel("Password", { exact: true }).fill("correct horse");
        await page.getByRole("button", { name: "Continue" }).click();
        await page.getByText("That email already has an account.").waitFor();
        await page.getByRole("button", { name: "Sign in as ada@example.com" }).click();
        await page.getByRole("heading", { name: "Sign in" }).waitFor();
        assert.equal(await page.getByLabel("Email or username").inputValue(), "ada@example.com");
      }
      if (name === "household") {
        await shoot(page, "household-sign-up");
        // The invited address has no account yet: signing in there asks to create one.
        await page.getByRole("button", { name: "Have an account? Sign in" }).click();
        await page.getByText("Ada invited new@example.com to their household. Create an account with that email to accept.").waitFor();
        assert.equal(service.requests.filter((r) => r.key === "POST /api/household/invite").length, 1);
      }
      await page.close();
    }
  });

  test("a household invite for an address with an account opens in sign-in with it filled in", TIMEOUT, async () => {
    const { page } = await open(`/household/join#token=${TOKEN}`, {
      status: { ...STATUS, householdSignups: true },
      routes: { "POST /api/household/invite": () => [200, { ownerName: "Ada", email: "bo@example.com", hasAccount: true }] },
    });
    await page.getByText("Ada invited bo@example.com to their household. Sign in with that email to accept.").waitFor();
    assert.equal(await page.getByLabel("Email or username").inputValue(), "bo@example.com");
    // The token left the address at once.
    assert.equal(new URL(page.url()).hash, "");
    await page.close();
  });

  test("a reset link works once; used again it says the link does not work", TIMEOUT, async () => {
    let resets = 0;
    const routes = {
      "POST /api/auth/reset": () => (++resets === 1 ? [200, { user: USER }] : [400, { error: "Reset link invalid", code: "reset_invalid" }]),
    };
    for (const outcome of ["signed in", "refused"]) {
      const { page, service } = await open(`/reset#token=reset-token-0123456789`, { routes });
      await page.getByRole("heading", { name: "Choose a new password" }).waitFor();
      assert.equal(new URL(page.url()).hash, "");
      await page.getByLabel("New password", { exact: true }).fill("a new password");
      await page.getByLabel("Confirm password", { exact: true }).fill("a new password");
      await page.getByRole("button", { name: "Save and sign in" }).click();
      if (outcome === "signed in") await page.waitForURL((url) => url.pathname === "/");
      else {
        await page.getByRole("heading", { name: "This link does not work" }).waitFor();
        await page.getByText("It is incomplete, already used, or expired.").waitFor();
        await page.getByRole("link", { name: "Get a new link" }).waitFor();
      }
      assert.deepEqual(JSON.parse(service.requests.find((r) => r.key === "POST /api/auth/reset").body),
        { token: "reset-token-0123456789", password: "a new password" });
      await page.close();
    }
  });

  test("a sign-in standing in for a page keeps that page as the end of the sign-up flow", TIMEOUT, async () => {
    let signedIn = false;
    const fresh = { ...USER, emailConfirmed: false, createdAt: new Date().toISOString() };
    const { page } = await open("/library?type=albums", {
      status: { ...CONFIRMING, publicSearch: false },
      routes: {
        "POST /api/auth/signin": () => {
          signedIn = true;
          return [200, { user: fresh }];
        },
        "GET /api/me": () => (signedIn ? [200, { user: fresh }] : [401, { error: "Sign in", code: "signed_out" }]),
      },
    });
    await page.getByLabel("Email or username").fill("ada");
    await page.getByLabel("Password", { exact: true }).fill("correct horse");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.waitForURL((url) => url.pathname === "/welcome/confirm");
    const flow = await page.evaluate(() => JSON.parse(sessionStorage.getItem("sonvella.signup")));
    assert.equal(flow.next, "/library?type=albums");
    await page.close();
  });

  test("onboarding: the code's six digits, confirming in another window, and the web address's check, its failure and its suggestion", TIMEOUT, async () => {
    const fresh = { ...USER, handle: "ada", emailConfirmed: false, createdAt: new Date().toISOString() };
    let confirmedElsewhere = false;
    let checks = 0;
    const routes = {
      "GET /api/me": () => [200, { user: { ...fresh, emailConfirmed: confirmedElsewhere } }],
      "POST /api/auth/confirm-email/code": (request) =>
        JSON.parse(request.postData()).code === "123456" ? [200, { user: { ...fresh, emailConfirmed: true } }] : [400, { error: "That code is wrong.", code: "code_wrong" }],
      "GET /api/settings/handle-available": (request) => {
        const handle = new URL(request.url()).searchParams.get("handle");
        if (handle === "flaky" && ++checks === 1) return [500, { error: "The check didn't finish." }];
        return [200, { handle, available: handle !== "taken" }];
      },
    };
    // The code: fewer than six digits are refused; a wrong one empties the field; the sixth digit sends it.
    let { page } = await open("/welcome/confirm", { status: CONFIRMING, routes });
    await page.getByRole("heading", { name: "Check your email" }).waitFor();
    await page.getByLabel("Code").fill("12a34");
    assert.equal(await page.getByLabel("Code").inputValue(), "1234");
    await page.getByRole("button", { name: "Confirm", exact: true }).click();
    await page.getByText("Enter the 6 digits from the email.").waitFor();
    await page.getByLabel("Code").fill("999999");
    await page.getByText("That code is wrong.").waitFor();
    assert.equal(await page.getByLabel("Code").inputValue(), "");
    await page.getByLabel("Code").fill("123456");
    await page.waitForURL((url) => url.pathname === "/welcome/address");
    await page.close();

    // Confirmed by the link in another window: the step moves on by itself.
    ({ page } = await open("/welcome/confirm", { status: CONFIRMING, routes }));
    await page.getByRole("heading", { name: "Check your email" }).waitFor();
    confirmedElsewhere = true;
    await page.waitForURL((url) => url.pathname === "/welcome/address", { timeout: 15_000 });

    // The address: a taken handle offers the one with "-2"; a failed check says why and is asked again.
    const field = page.getByLabel("Web address");
    assert.equal(await field.inputValue(), "ada");
    await page.getByText("Filled in from your email. ada.sonvella.me is yours.").waitFor();
    await field.fill("taken");
    await page.getByText("taken.sonvella.me is taken.").waitFor();
    await page.getByRole("button", { name: "Use taken-2" }).click();
    assert.equal(await field.inputValue(), "taken-2");
    await page.getByText("taken-2.sonvella.me is available.").waitFor();
    await field.fill("flaky");
    await page.getByText("The check didn't finish.").waitFor();
    await shoot(page, "address-check-failed");
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("flaky.sonvella.me is available.").waitFor();
    await page.close();

    // A long service domain leaves the handle's field room to show what is typed.
    ({ page } = await open("/welcome/address", { status: { ...CONFIRMING, addressDomain: "personal.music.kestle-servers.example" }, routes }));
    await page.getByText("Filled in from your email. ada.personal.music.kestle-servers.example is yours.").waitFor();
    assert.ok((await page.getByLabel("Web address").boundingBox()).width >= 128);
    await page.close();
  });

  test("the server chooser's own-server path reaches the own-server sign-in form", TIMEOUT, async () => {
    const { page } = await open("/signin");
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await shoot(page, "sign-in");
    await page.getByRole("button", { name: "Use your own server" }).click();

    // A remote host over plain http is refused before anything is asked.
    await page.getByLabel("Your server").fill("http://music.example.com");
    await page.getByRole("button", { name: "Use this server" }).click();
    await page.getByText("Use https:// for a server outside your home network.").waitFor();

    // Finding out what answers at an address is the program's; its answer is scripted here.
    const asked = [];
    await page.route(
      (url) => url.pathname === "/__ipc/own_find",
      (route) => {
        asked.push(JSON.parse(route.request().postData()));
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ kind: "subsonic", server: "http://navidrome.local:4533" }) });
      },
    );
    await page.getByLabel("Your server").fill("navidrome.local:4533/rest/");
    await page.getByRole("button", { name: "Use this server" }).click();
    await page.getByText("Sign in with your Navidrome or Subsonic account.").waitFor();
    assert.deepEqual(asked, [{ server: "http://navidrome.local:4533" }]);
    await page.getByLabel("Username").waitFor();
    await page.getByText("navidrome.local:4533", { exact: true }).waitFor();
    await shoot(page, "own-server");
    await page.getByRole("button", { name: "Use another server" }).click();
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await page.close();
  });

  // Runs last: the first page, opened only to exchange the one-time token, asked who is signed in.
  test("no page asked the program's \"/api/\" for anything the tests didn't script", () => {
    assert.deepEqual(unscripted.filter((url) => !url.endsWith("/api/me") && !url.endsWith("/api/auth/status")), []);
  });
});

describe("the frame without the service", () => {
  let program;
  let browser;
  let port;

  before(async () => {
    port = await closedPort();
    program = await startProgram({ env: { SONVELLA_SERVER: `http://127.0.0.1:${port}` } });
    browser = await launchBrowser({ colorScheme: "dark" });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test("shows the offline card while the service is unreachable", TIMEOUT, async () => {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(program.address);
    const card = page.getByRole("alert");
    await page.getByRole("heading", { name: `Can't reach 127.0.0.1:${port}.` }).waitFor();
    await card.getByText("Check your connection and try again.", { exact: true }).waitFor();
    assert.equal(await card.getByRole("button", { name: "Sign out" }).count(), 0, "nobody is signed in");
    await card.getByRole("button", { name: "Use kestle.sonvella.com" }).waitFor();
    assert.equal(await page.locator("h1").textContent(), "Sonvella");
    assert.equal(await page.title(), "Sonvella");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await shoot(page, "offline");

    // "Try again" asks once more and lands on the same card.
    const asked = page.waitForRequest((request) => new URL(request.url()).pathname === "/api/me");
    await card.getByRole("button", { name: "Try again" }).click();
    await asked;
    await page.getByRole("heading", { name: `Can't reach 127.0.0.1:${port}.` }).waitFor();
    assert.deepEqual(errors, []);
  });
});
