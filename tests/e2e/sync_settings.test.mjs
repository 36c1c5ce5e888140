// A player's settings on the Sync page, its removal, and a card that another account synced: the
// model brings its own defaults, a bad music folder is refused in words, and neither removing the
// player nor meeting a foreign card changes a byte on the card. Runs under run_with_keyring.sh.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { artifactsOf, bus, cardFiles, cardStatus, sha256, shoot, syncButton, syncWorld, withPlayerOnCard } from "./sync_world.mjs";

const artifacts = artifactsOf("sync_settings");

// Every file on the card with its sha256.
const fingerprint = (card) => Object.fromEntries(cardFiles(card).map((path) => [path, sha256(join(card, path))]));
async function until(check, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    assert.ok(Date.now() < deadline, "waited in vain");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
const patches = (entries) => entries.filter((entry) => entry.method === "PATCH" && entry.path.startsWith("/api/sync/players/")).map((entry) => JSON.parse(entry.body));

test("settings follow the model and refuse a bad folder; removing the player and another account's card leave the card as it was", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await syncWorld("sonvella-sync-settings-");
  const { tone, track, card } = world;
  const files = { a1: tone("a1", 220, "flac"), a2: tone("a2", 247, "mp3") };
  await world.catalog([{ id: "alb-one", name: "One", artist: "Ada Band", hasArt: true, year: 2001, tracks: [track("a1", "Up", 1, files.a1), track("a2", "Down", 2, files.a2)] }]);
  await withPlayerOnCard(world, async ({ page }) => {
    // A card with hardly any room: the plan won't fit, and the fit dialog offers to fill it.
    await page.route("**/__ipc/fs_space", (route) => route.fulfill({ json: { total: 64_000_000, free: 1_000 } }));
    await page.reload();
    await page.getByText(/^Won’t fit\. It needs about .+ more than the card has free\./).waitFor();
    await page.getByRole("button", { name: "Fit it to this card" }).click();
    const fit = page.getByRole("dialog", { name: "Fit it on Walkman" });
    await fit.getByText(/^This sync needs about .+ more than the card has free\.$/).waitFor();
    assert.equal(await fit.getByRole("radio", { name: /^Fill the card/ }).isChecked(), true);
    await shoot(page, artifacts, "fit-dialog");
    await fit.getByRole("button", { name: "Cancel" }).click();
    await page.unroute("**/__ipc/fs_space");
    await page.reload();
    await cardStatus(page, /^Card found, not synced yet$/);

    await (await syncButton(page)).click();
    await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 60_000 });

    // The player's menu opens under its button and inside the window, also in a small one.
    await page.setViewportSize({ width: 700, height: 600 });
    await page.getByLabel("Player menu").scrollIntoViewIfNeeded();
    await page.getByLabel("Player menu").click();
    const menuButton = await page.getByLabel("Player menu").boundingBox();
    for (const name of ["Player settings", "Remove player"]) {
      const item = await page.locator(".sync-menu").getByRole("button", { name }).boundingBox();
      assert.ok(item.y > menuButton.y + menuButton.height && item.x >= 0 && item.x + item.width <= 700, `${name}: ${JSON.stringify(item)}`);
    }
    await page.getByLabel("Player menu").click();
    await page.setViewportSize({ width: 1280, height: 800 });

    // The model sets its own audio and playlists.
    await world.fake.control("reset", { method: "POST" });
    await page.getByLabel("Player menu").click();
    await page.getByRole("button", { name: "Player settings" }).click();
    const settings = page.getByRole("dialog", { name: "Walkman settings" });
    await settings.waitFor();
    // A field's control by the name above it (a select's label also holds its options' texts).
    const field = (name) => settings.locator("label.field").filter({ has: page.getByText(name, { exact: true }) }).locator("select, input");
    await shoot(page, artifacts, "settings");

    // A photo of the player stands in for its drawing until the drawing is asked for again.
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
    await settings.locator("input[type=file]").setInputFiles({ name: "player.png", mimeType: "image/png", buffer: png });
    await settings.getByRole("radio", { name: "Use your photo" }).waitFor();
    assert.equal(await settings.getByRole("radio", { name: "Use your photo" }).isChecked(), true);
    await page.locator(".sync-player .sync-drawing.is-photo img[src*='/photo?v=1']").waitFor({ state: "attached" });
    // Clicked, not checked: the choice shows once the program has it, which a busy machine delays
    // past the moment Playwright's check() looks.
    await settings.getByRole("radio", { name: "Use the drawing" }).click();
    await page.locator(".sync-player .sync-drawing svg").waitFor({ state: "attached" });
    await until(() => settings.getByRole("radio", { name: "Use the drawing" }).isChecked());
    assert.deepEqual(patches(await world.log()).at(-1), { image: "model" });
    await field("Player").selectOption({ label: "Sony NW-E394" });
    await until(async () => (await field("Audio").inputValue()) === "mp3-320");
    assert.equal(await settings.getByLabel("Playlists", { exact: true }).isChecked(), false);
    assert.deepEqual(patches(await world.log()).at(-1), {
      model: "sony-nw-e394",
      options: { audio: "mp3-320", covers: true, playlists: false, playlistFormat: "relative" },
    });

    // "/" is no folder name: the words say so, the old name comes back and nothing is sent.
    const folder = field("Music goes in");
    await folder.fill("/");
    await folder.press("Enter");
    await settings.getByText("Use one plain folder name, like Music, or leave it empty.").waitFor();
    assert.equal(await folder.inputValue(), "Music");
    assert.ok(patches(await world.log()).every((body) => body.options?.musicFolder === undefined));
    await shoot(page, artifacts, "settings-refused");
    await settings.getByRole("button", { name: "Done" }).click();

    // Removing the player forgets it, and leaves every file on its card.
    const before = fingerprint(card);
    assert.ok(Object.keys(before).some((path) => path.endsWith("01 Up.flac")));
    await page.getByLabel("Player menu").click();
    await page.locator(".sync-menu").getByRole("button", { name: "Remove player" }).click();
    const removal = page.getByRole("dialog", { name: "Remove player" });
    await shoot(page, artifacts, "remove-player");
    await removal.getByRole("button", { name: "Remove player" }).click();
    await page.getByRole("heading", { name: "Your player" }).waitFor();
    assert.deepEqual(fingerprint(card), before);

    // A new player on that card, with nothing chosen yet, is offered the songs already on it.
    // Its name is one word as long as a name may be: it wraps on the page, also in a small window.
    const zen = `Zen${"W".repeat(57)}`;
    await page.getByLabel("Name").fill(zen);
    await page.getByRole("button", { name: "Add player" }).click();
    await page.getByRole("button", { name: "Choose card", exact: true }).click();
    await page.getByRole("button", { name: /WALKMAN \(sdz1\)/ }).click();
    await cardStatus(page, /^Card found/);
    await page.getByText(`: 2 songs on this card. Keep them on ${zen}?`).waitFor();
    await page.setViewportSize({ width: 700, height: 600 });
    const cardBox = await page.locator(".sync-player").boundingBox();
    const nameBox = await page.getByRole("heading", { name: zen, exact: true }).boundingBox();
    assert.ok(nameBox.x + nameBox.width <= cardBox.x + cardBox.width, JSON.stringify({ nameBox, cardBox }));
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 700);
    // With a second player the names are tabs: the long one is cut short inside the window.
    await page.locator(".sync-header").getByRole("button", { name: "Add player" }).click();
    await page.getByLabel("Name").fill("Ok");
    await page.locator("form").getByRole("button", { name: "Add player" }).click();
    await page.getByRole("tab", { name: zen }).click();
    await page.getByRole("heading", { name: zen, exact: true }).waitFor();
    const tabBox = await page.getByRole("tab", { name: zen }).boundingBox();
    assert.ok(tabBox.x + tabBox.width <= 700, JSON.stringify(tabBox));
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 700);
    await page.setViewportSize({ width: 1280, height: 800 });
    await shoot(page, artifacts, "card-offer");
    await page.getByRole("button", { name: "No thanks" }).click();
    await page.getByRole("radio", { name: "Everything" }).click();

    // The card as another account left it: the new player refuses to touch it.
    const manifestPath = join(card, ".sonvella/sync.json");
    const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
    writeFileSync(manifestPath, JSON.stringify({ ...manifest, account: "acct-someone-else" }, null, 1) + "\n");
    const foreign = fingerprint(card);
    await (await syncButton(page)).click();
    await page.getByRole("heading", { name: /^Another account’s card/ }).waitFor({ timeout: 30_000 });
    await shoot(page, artifacts, "another-account");
    assert.deepEqual(fingerprint(card), foreign);
  });
});
