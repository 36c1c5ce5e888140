// tests/shell/run_with_keyring.sh node bench/playback/track_changes.mjs [--changes 2000] [--tracks 40] [--seconds 3]:
// the resident memory of the real headless program while its page, in headless Chromium, goes from
// one local track to the next `--changes` times (short FLAC files of noise, some 1.5 MiB each, of
// one album on this computer,
// each change made once the track before has started to play, as a user skipping through an album
// or a run of short tracks does). Prints VmRSS at the start, after the first 100 changes (the
// plateau: caches, thread heaps and connections are warm by then), every 250 changes and at the
// end, with the growth per change past the plateau (target: the end within 5 MiB of the plateau).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { keptFolders, waitFor } from "../../tests/e2e/program.mjs";
import { invokeInPage, startSignedIn } from "../../tests/e2e/signed_in.mjs";

const options = { changes: 2000, tracks: 40, seconds: 3 };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = Number(process.argv[i + 1]);

const folders = keptFolders("sonvella-bench-playback-");
const music = join(folders.root, "music");
mkdirSync(music);
const tone = join(folders.root, "tone.wav");
execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", String(options.seconds), "whitenoise", "vol", "0.05"]);
for (let n = 1; n <= options.tracks; n++) {
  const path = join(music, `${String(n).padStart(3, "0")} Step.flac`);
  execFileSync("flac", ["-s", "-f", "-o", path, tone]);
  execFileSync("metaflac", [`--set-tag=TITLE=Step ${n}`, "--set-tag=ALBUM=Stairs", "--set-tag=ARTIST=Nell",
    "--set-tag=ALBUMARTIST=Nell", `--set-tag=TRACKNUMBER=${n}`, path]);
}
rmSync(tone);

const mib = (kib) => (kib / 1024).toFixed(1);
const residentKib = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);

const session = await startSignedIn({ env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) } });
try {
  const { page, program } = session;
  const pid = program.process.pid;
  await waitFor(async () => (await invokeInPage(page, "library_add_folder")).body === true, "the folder to be added");
  await waitFor(async () => {
    const { body } = await invokeInPage(page, "library_status");
    return body && !body.scanning && body.done === options.tracks;
  }, "the scan", 120_000);

  // Played as the page plays an album: its records from the album page, a click first.
  await session.open("/albums");
  await waitFor(() => page.evaluate(() => Boolean(window.sonvellaPlayer)), "the page's player");
  await page.mouse.click(5, 5);
  await page.evaluate(async () => {
    const albums = await (await fetch("/api/library/albums?place=computer&sort=name&limit=10&offset=0")).json();
    const album = (albums.albums ?? albums.items ?? albums)[0];
    const detail = await (await fetch(`/api/library/albums/${encodeURIComponent(album.id)}`)).json();
    window.sonvellaBench = { tracks: detail.tracks };
    window.sonvellaPlayer.playTracks(detail.tracks, 0, { type: "album", id: detail.album.id });
  });

  // The current track's id and whether its element plays past its first moments.
  const playing = () => page.evaluate(() => {
    const player = window.sonvellaPlayer;
    const { queue } = player.get();
    const active = player.audioElements().find((element) => element.src && !element.paused);
    return { id: queue.items[queue.index]?.track.id ?? null, index: queue.index, time: active?.currentTime ?? 0 };
  });
  const advance = () => page.evaluate(() => {
    const player = window.sonvellaPlayer;
    const { queue } = player.get();
    // At the album's end it starts again from its first track.
    if (queue.index + 1 >= queue.items.length) player.playTracks(window.sonvellaBench.tracks, 0);
    else player.next();
  });

  const start = residentKib(pid);
  console.log(`start: ${mib(start)} MiB resident`);
  let plateau = start;
  const began = Date.now();
  let last = await waitFor(async () => { const now = await playing(); return now.time > 0.05 ? now : null; }, "the first track");
  for (let change = 1; change <= options.changes; change++) {
    await advance();
    last = await waitFor(async () => {
      const now = await playing();
      return now.id !== last.id && now.time > 0.05 ? now : null;
    }, `change ${change} to play`);
    if (change === 100) {
      plateau = residentKib(pid);
      console.log(`after 100 changes: ${mib(plateau)} MiB (plateau)`);
    } else if (change % 250 === 0 || change === options.changes) {
      console.log(`after ${change} changes: ${mib(residentKib(pid))} MiB (${((Date.now() - began) / 1000).toFixed(0)} s)`);
    }
  }
  // A pause lets the request threads' idle release run, as a listener's pause between albums would.
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const end = residentKib(pid);
  const past = Math.max(1, options.changes - 100);
  console.log(`end, paused 3 s: ${mib(end)} MiB; ${(end - plateau) >= 0 ? "+" : ""}${mib(end - plateau)} MiB over the plateau, ` +
    `${((end - plateau) / past).toFixed(1)} KiB per change (target: within 5 MiB of the plateau)`);
  // What the page's connections held: given back once it is gone.
  await page.goto("about:blank");
  await new Promise((resolve) => setTimeout(resolve, 3000));
  console.log(`page closed 3 s: ${mib(residentKib(pid))} MiB`);
} finally {
  await session.stop();
  folders.remove();
}
