// Two Kestle accounts on one computer, as a family sharing one desktop login: the work one account
// had running when it signed out stops, the sign-out says so, and nothing of it reaches the next
// account, while the first finds its own again when it comes back.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { sqlite, writeFlacFiles } from "./local_library.mjs";
import { twelveTracks } from "./offline_fixtures.mjs";
import { waitFor } from "./program.mjs";
import { FAKE_ACCOUNT, startSignedIn } from "./signed_in.mjs";

// A second account with a Kestle of its own.
const CY = { email: "cy@example.com", username: "cy", password: "pw-cy-long", kestle: true };

function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

/** Opens the account menu of `username` and asks to sign out; answers the "Sign out?" dialog. */
async function askToSignOut(page, username) {
  await page.getByRole("button", { name: new RegExp(username) }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  return page.getByRole("dialog", { name: "Sign out?" });
}

async function signInWithForm(page, origin, { login, password }) {
  await page.waitForURL((url) => url.pathname === "/");
  await page.goto(`${origin}/signin`);
  await page.getByLabel("Email or username").fill(login);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.waitForURL((url) => url.pathname === "/");
}

test("a sign-out during an offline save stops it, asks about the unfinished album, and leaves none of it for the next account", { timeout: 240_000 }, async (t) => {
  const fixtures = mkdtempSync(join(tmpdir(), "sonvella-two-accounts-"));
  t.after(() => rmSync(fixtures, { recursive: true, force: true }));
  const three = twelveTracks(fixtures).slice(0, 3);
  const session = await startSignedIn({
    seed: async (fake) => {
      await fake.control("catalog", { method: "POST", body: { albums: [
        { id: "alb3", name: "Three", artist: "Trio", hasArt: false, year: 2020, tracks: three },
      ] } });
      await fake.control("users", { method: "POST", body: CY });
      // The third song's answer waits: the save has published two of three when the sign-out comes.
      await fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/download/t3", actions: [{ hold: "third" }] } });
    },
  });
  t.after(() => session.stop());
  const { page, program, fake } = session;
  const saved = join(program.home, "home", "Music", "Sonvella");
  const songsIn = () => filesUnder(saved).filter((path) => path.endsWith(".flac"));
  const listed = () => sqlite(program, "SELECT count(*) FROM tracks WHERE path LIKE ?", [`${saved}/%`])[0][0];

  await session.open("/albums/alb3");
  await page.getByRole("button", { name: "Download Three to Sonvella" }).click();
  await waitFor(() => songsIn().length === 2, () => `two songs saved, found ${JSON.stringify(filesUnder(saved))}`, 60_000);
  await waitFor(() => listed() === 2, "the library listing the two saved songs", 60_000);

  const question = await askToSignOut(page, FAKE_ACCOUNT.login);
  await question.getByText("1 album is still downloading to Sonvella. Signing out stops it and removes the songs saved so far.").waitFor();
  await question.getByRole("button", { name: "Sign out" }).click();
  await page.waitForURL((url) => url.pathname === "/");
  // The sign-out waited for the save to stop: its songs and half-written files are gone already.
  assert.deepEqual(filesUnder(saved), []);
  await fake.control("release", { method: "POST", body: { name: "third" } });

  await signInWithForm(page, program.origin, { login: CY.username, password: CY.password });
  await waitFor(() => listed() === 0, "the half album gone from the library", 60_000);
  assert.deepEqual(filesUnder(saved), []);
  const downloads = (await fake.control("log")).filter((entry) => entry.path.startsWith("/api/download/"));
  assert.equal(downloads.filter((entry) => entry.path === "/api/download/t3").length, 1, "the stopped save asked for nothing more");
});

test("a sign-out during an upload says so, and the unfinished uploads are the account's own: not shown to the next, back for it", { timeout: 240_000 }, async (t) => {
  const session = await startSignedIn({
    seed: async (fake) => {
      await fake.control("users", { method: "POST", body: CY });
      await fake.control("uploads/fault", { method: "POST", body: { action: "hold" } });
    },
  });
  t.after(() => session.stop());
  const { page, program, fake } = session;
  const album = join(program.home, "pick", "Album");
  mkdirSync(album, { recursive: true });
  writeFlacFiles(album, [1, 2].map((track) => ({ file: `0${track}.flac`, title: `Song ${track}`, album: "Picked", artist: "Ada", track })));

  await session.open("/upload");
  await page.getByLabel("Choose a folder").setInputFiles(album);
  await page.getByRole("heading", { name: "Ready to upload" }).waitFor();
  await page.getByRole("button", { name: "Upload 2 tracks" }).click();
  await waitFor(async () => (await fake.control("log")).some((entry) => entry.method === "PATCH"), "a chunk held at the service", 60_000);

  // Away from the Upload page inside the page, so the uploads go on while the question is asked.
  await page.getByRole("link", { name: "Home" }).first().click();
  const question = await askToSignOut(page, FAKE_ACCOUNT.login);
  // The files still at work: one may have finished before its chunk was held.
  const stopping = question.getByText(/^\d+ files? (is|are) still uploading to your Kestle\. Signing out stops the upload;/);
  await stopping.waitFor();
  const unfinished = Number((await stopping.textContent()).split(" ")[0]);
  await question.getByRole("button", { name: "Sign out" }).click();

  await signInWithForm(page, program.origin, { login: CY.username, password: CY.password });
  await page.goto(`${program.origin}/upload`);
  await page.getByText("Drop folders, files or .zip").waitFor();
  assert.equal(await page.getByText(/did not finish last time/).count(), 0, "the other account's unfinished files");
  // Signing out with nothing running asks nothing.
  await page.getByRole("button", { name: /cy/ }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();

  await signInWithForm(page, program.origin, FAKE_ACCOUNT);
  await page.goto(`${program.origin}/upload`);
  await page.getByText(`${unfinished === 1 ? "1 file" : `${unfinished} files`} did not finish last time. ` +
    "Add the same folder again to pick up where it stopped. Finished files are skipped.").waitFor();
});
