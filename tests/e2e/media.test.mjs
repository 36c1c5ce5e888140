// An online track played in headless Chromium through the program's media cache (run under
// tests/shell/run_with_keyring.sh): the <audio> element's time advances, the fake service sees
// the cache's growing fetch sizes, and a seek costs one new small fetch.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { keptFolders } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 120_000 };
const KiB = 1024;
const FETCH_SIZES = [256 * KiB, 512 * KiB, 1024 * KiB, 2048 * KiB, 4096 * KiB];
const BYTES_PER_SECOND = 44100 * 2 * 2;
const WAV_HEADER = 44;

const folders = keptFolders("sonvella-media-e2e-");
let session;
let fake;

// The byte ranges the service was asked for the track, as [start, end] pairs, in order.
async function fetchedRanges(id) {
  const ranges = [];
  for (const entry of await fake.control("log")) {
    if (entry.path !== `/api/stream/${id}`) continue;
    const range = entry.headers.find(([name]) => name.toLowerCase() === "range")?.[1];
    const [, start, end] = /^bytes=(\d+)-(\d+)$/.exec(range ?? "") ?? [];
    assert.ok(start !== undefined, `the cache asks closed ranges, not ${range}`);
    ranges.push([Number(start), Number(end)]);
  }
  return ranges;
}

// The ranges once the log has not grown for a second and a half: no fetch of the cache runs on.
async function quietRanges(id) {
  let ranges = await fetchedRanges(id);
  let quietSince = Date.now();
  while (Date.now() - quietSince < 1500) {
    await delay(250);
    const now = await fetchedRanges(id);
    if (now.length !== ranges.length) quietSince = Date.now();
    ranges = now;
  }
  return ranges;
}

before(async () => {
  // Five minutes of real audio (about 53 MB), more than the cache keeps of one stream.
  const file = join(folders.root, "long.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", "300", "sine", "440", "vol", "0.1"]);
  session = await startSignedIn({
    env: folders.env,
    seed: (fake) => fake.control("tracks", { method: "POST", body: { id: "wav1", suffix: "wav", file } }),
  });
  ({ fake } = session);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

test("an online track plays through the media cache and a seek costs one small fetch", TIMEOUT, async () => {
  const { page } = session;
  await fake.control("reset", { method: "POST" });

  await page.evaluate(() => {
    const audio = document.createElement("audio");
    audio.id = "player";
    audio.muted = true;
    audio.src = "/api/stream/wav1";
    document.body.append(audio);
    return audio.play();
  });
  await page.waitForFunction(() => document.getElementById("player").currentTime > 1.5, null, { timeout: 30_000 });

  const ranges = await fetchedRanges("wav1");
  assert.deepEqual(ranges.slice(0, 2), [[0, 262143], [262144, 786431]]);
  // Continuing fetches grow 512 KiB, 1, 2, 4 MiB and stay at 4 MiB.
  for (const [start, end] of ranges) assert.ok(FETCH_SIZES.includes(end - start + 1), `fetch of ${end - start + 1} bytes`);
  const growth = ranges.map(([start, end]) => end - start + 1);
  console.log(`fetch sizes while playing: ${growth.join(", ")}`);

  // The seek is made paused, once the cache has no fetch left running: a continuing fetch still
  // running when the seek's answer goes out holds back the read-ahead after it, so the player's next
  // request also starts small, which is the cache's rule and not what this test looks at.
  await page.evaluate(() => document.getElementById("player").pause());
  const quiet = await quietRanges("wav1");
  const before = quiet.length;
  const seekTo = 270;
  await page.evaluate((seconds) => {
    const audio = document.getElementById("player");
    audio.currentTime = seconds;
    return audio.play();
  }, seekTo);
  await page.waitForFunction((seconds) => document.getElementById("player").currentTime > seconds + 1, seekTo,
    { timeout: 30_000 });
  const afterSeek = (await fetchedRanges("wav1")).slice(before);
  const newStarts = afterSeek.filter(([start, end]) => end - start + 1 === 256 * KiB);
  assert.equal(newStarts.length, 1, `one new small fetch after the seek: ${JSON.stringify(afterSeek)}`);
  const seekByte = WAV_HEADER + seekTo * BYTES_PER_SECOND;
  assert.ok(Math.abs(newStarts[0][0] - seekByte) < 256 * KiB, `the fetch starts near byte ${seekByte}: ${newStarts[0][0]}`);
  await page.close();
});
