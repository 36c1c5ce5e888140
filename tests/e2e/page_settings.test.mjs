// The page's lasting settings are kept by the program (page-settings.json in its data folder, the
// user's alone): the theme, the queue with its place and the volume are there again after a restart
// on the same port and on another one, where the page has another origin and the browser's storage
// of the first is out of reach; and a change in one open page (the theme, the volume) reaches another.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { keptFolders, startProgram, waitFor } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 240_000 };
const track = (id, title) => ({ id, title, artist: "Wren", album: "Far Shore", albumId: "kx", duration: 240 });
const QUEUE = { tracks: [track("kx1", "Tide"), track("kx2", "Reef")], index: 1, time: 42, source: { type: "album", id: "kx" }, owner: "usr-ada" };

async function kept(page) {
  await page.waitForFunction(() => window.sonvellaPlayer?.get().queue.index >= 0, null, { timeout: 60_000 });
  return page.evaluate(() => {
    const { queue, time, volume, status } = window.sonvellaPlayer.get();
    return {
      theme: document.documentElement.dataset.theme,
      volume,
      status,
      time,
      queue: queue.items.map((item) => item.track.id),
      index: queue.index,
    };
  });
}

const EXPECTED = { theme: "dark", volume: 0.37, status: "paused", time: 42, queue: ["kx1", "kx2"], index: 1 };

test("theme, queue with its place and volume outlive a restart on the same port and on another, and reach another open page", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-page-settings-e2e-");
  const session = await startSignedIn({ env: folders.env });
  const { fake } = session;
  let page = session.page;
  const env = { SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS, ...folders.env };
  try {
    // The system asks for light: dark can only come from the choice kept.
    await page.emulateMedia({ colorScheme: "light" });
    await session.open("/settings/preferences");
    await page.getByRole("radiogroup", { name: "Theme" }).getByText("Dark", { exact: true }).click();
    await page.waitForFunction(() => window.sonvellaPlayer !== undefined);
    // A queue saved as the player saves one; this page's player, which holds none, is kept from
    // saving its own over it as the page goes.
    await page.evaluate((queue) => {
      window.sonvellaPlayer.setVolume(0.37);
      window.sonvellaPlayer.saveNow = () => {};
      return window.sonvellaSettings.setItem("sonvella.queue", JSON.stringify(queue));
    }, QUEUE);
    // The player takes the queue up as it does at a start, and holds it from then on.
    await page.reload();
    assert.deepEqual(await kept(page), EXPECTED);

    const file = join(folders.data, "sonvella", "page-settings.json");
    await waitFor(() => {
      try {
        return JSON.parse(readFileSync(file, "utf8"))["sonvella.volume"] === "0.37";
      } catch {
        return false;
      }
    }, "the volume in the program's file");
    assert.equal(statSync(file).mode & 0o777, 0o600);

    let program = session.program;
    for (const where of ["the same port", "another port"]) {
      const port = program.port;
      await program.stop();
      // The tab of the run that ended goes; the address the new run prints opens in a new one.
      await page.close();
      program = await startProgram({ env: { ...env, SONVELLA_PORT: where === "the same port" ? String(port) : "0" } });
      session.program = program;
      if (where === "another port") assert.notEqual(program.port, port);
      page = await session.browser.context.newPage();
      await page.emulateMedia({ colorScheme: "light" });
      await page.goto(program.address);
      assert.deepEqual(await kept(page), EXPECTED, `after a restart on ${where}`);
    }

    // Two pages of one run: a theme chosen in one shows in the other.
    const other = await session.browser.context.newPage();
    await other.emulateMedia({ colorScheme: "light" });
    await other.goto(`${program.origin}/settings`);
    await other.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await page.goto(`${program.origin}/settings/preferences`);
    await page.getByRole("radiogroup", { name: "Theme" }).getByText("Light", { exact: true }).click();
    await other.waitForFunction(() => document.documentElement.dataset.theme === "light", null, { timeout: 20_000 });
    // And a volume chosen on one page's slider sounds in the other.
    await other.waitForFunction(() => window.sonvellaPlayer?.get().volume === 0.37, null, { timeout: 20_000 });
    await page.getByRole("slider", { name: "Volume" }).fill("60");
    await other.waitForFunction(() => window.sonvellaPlayer.get().volume === 0.6, null, { timeout: 20_000 });
    await other.close();
  } finally {
    await session.stop();
    folders.remove();
  }
});
