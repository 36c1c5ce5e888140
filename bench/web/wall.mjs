// tests/shell/run_with_keyring.sh node bench/web/wall.mjs [--small 20] [--large 20000] [--rounds 4]
//   [--bin build/apps/desktop/sonvella]
// The album wall in headless Chromium against the real program and the fake Kestle service: a
// 3-second scripted fling (a quick drag released every 400 ms, in turn left and right) over a wall
// of 20 albums and over one of 20,000 in the same run, recording every animation frame; prints the
// 95th percentile of the frame times of each and their ratio (target at most 1.2), and the most
// cases the page held during each fling. Rounds take the two walls in turns.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { keptFolders } from "../../tests/e2e/program.mjs";
import { startSignedIn } from "../../tests/e2e/signed_in.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const options = { small: 20, large: 20000, rounds: 4, bin: join(here, "../../build/apps/desktop/sonvella") };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const FLING_MS = 3000;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
};

if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.error("Run this under tests/shell/run_with_keyring.sh: signing in keeps the token in a keyring.");
  process.exit(2);
}

const folders = keptFolders("sonvella-bench-wall-");
process.env.SONVELLA_BIN = options.bin;
const session = await startSignedIn({ env: folders.env, browser: { viewport: { width: 1280, height: 800 } } });
const { fake, program, browser, page: first } = session;
try {
  // Any request that is not a GET empties the program's store of service answers.
  const emptyCache = () => first.evaluate(() => fetch("/api/stars/album/gen1", { method: "DELETE" }));

  /** One fling over a wall of `count` albums: the frame times in ms and the most cases alive. */
  async function fling(count) {
    await fake.control("generate", { method: "POST", body: { albums: count } });
    await emptyCache();
    const page = await browser.context.newPage();
    await page.goto(`${program.origin}/wall`);
    await page.locator(".wall-layer .wall-case").first().waitFor({ timeout: 120_000 });
    // Past the cases' fade-in, so both walls are measured at rest.
    await page.waitForTimeout(2000);
    const box = await page.locator(".wall-region").boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const flick = async (direction) => {
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(x + direction * 45 * i, y + direction * 20 * i);
      await page.mouse.up();
      await page.waitForTimeout(400);
    };
    // Two untimed flicks first, so that neither wall is measured while its page warms up.
    await flick(1);
    await flick(-1);
    await page.evaluate(() => {
      const record = { frames: [], most: 0, stop: false };
      window.benchFrames = record;
      const step = (time) => {
        record.frames.push(time);
        record.most = Math.max(record.most, document.querySelectorAll(".wall-case").length);
        if (!record.stop) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    const end = Date.now() + FLING_MS;
    for (let direction = 1; Date.now() < end; direction = -direction) await flick(direction);
    const { frames, most } = await page.evaluate(() => {
      window.benchFrames.stop = true;
      return window.benchFrames;
    });
    await page.close();
    const times = frames.slice(1).map((time, index) => time - frames[index]);
    return { p95: percentile(times, 0.95), frames: times.length, most };
  }

  const small = [];
  const large = [];
  for (let round = 0; round < Number(options.rounds); round++) {
    const order = round % 2 === 0 ? [[Number(options.small), small], [Number(options.large), large]] : [[Number(options.large), large], [Number(options.small), small]];
    for (const [count, into] of order) into.push(await fling(count));
  }
  const line = (count, runs) =>
    `${count} albums: p95 frame ${median(runs.map((run) => run.p95)).toFixed(1)} ms (median of ${runs.map((run) => run.p95.toFixed(1)).join(", ")}; ` +
    `${runs.map((run) => run.frames).join(", ")} frames; at most ${Math.max(...runs.map((run) => run.most))} cases in the page)`;
  console.log(`a ${FLING_MS / 1000} s scripted fling, ${options.rounds} rounds`);
  console.log(line(options.small, small));
  console.log(line(options.large, large));
  const ratio = median(large.map((run) => run.p95)) / median(small.map((run) => run.p95));
  console.log(`ratio ${options.large} / ${options.small}: ${ratio.toFixed(2)}x (target at most 1.2x)`);
} finally {
  await session.stop();
  folders.remove();
}
