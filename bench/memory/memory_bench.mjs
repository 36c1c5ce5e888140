// node bench/memory/memory_bench.mjs [--files N] [--bin PROGRAM] [--library DIR]: the resident memory
// of the real headless program with a synthetic library of N tracks (made by bench/library_generator,
// shared with the other library benchmarks). The program scans the library at its start; it is then
// started again on the scanned library, and the album list, the song list and a search are asked
// through its origin. Prints VmRSS and VmHWM (from /proc) at each step, with how much of the resident
// size is the program's own memory and how much mapped files (its code and libraries), beside the
// size of library.db.
import { existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sqlite } from "../../tests/e2e/local_library.mjs";
import { curl } from "../../tests/e2e/origin_client.mjs";
import { keptFolders, startProgram } from "../../tests/e2e/program.mjs";
import { BUILT_PROGRAM, generatedLibrary, memoryOf } from "../online/signed_in_library.mjs";

const options = { files: 100000, bin: BUILT_PROGRAM, library: join(tmpdir(), "sonvella-bench-scan") };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const count = Number(options.files);
const music = generatedLibrary(count, options.library);

const mib = (kib) => (kib / 1024).toFixed(1);
const memory = (program) => memoryOf(program.process.pid);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const folders = keptFolders("sonvella-bench-memory-");
const database = join(folders.data, "sonvella", "library.db");
const library = { databasePath: database };
const databaseMib = () =>
  ["", "-wal"].reduce((sum, end) => sum + (existsSync(database + end) ? statSync(database + end).size : 0), 0) / (1 << 20);

// Waits until every file has a grouped row and the program has settled: its resident size moved by
// less than a MiB over three polls a second apart (the scan thread has ended).
async function scanned(program) {
  let last = -Infinity;
  for (let settled = 0; settled < 3;) {
    await sleep(1000);
    const [[rows, grouped]] = sqlite(library, "SELECT count(*), total(album_id != '' AND artist_id != '') FROM tracks");
    const { rss } = memory(program);
    settled = rows >= count && grouped === rows && Math.abs(rss - last) < 1024 ? settled + 1 : 0;
    last = rss;
  }
}

try {
  const env = folders.env;
  // The first start makes library.db; the folder is then added as the page would add it.
  let program = await startProgram({ env, bin: options.bin });
  while (!existsSync(database) || sqlite(library, "SELECT count(*) FROM sqlite_master WHERE name = 'folders'")[0][0] === 0)
    await sleep(200);
  await program.stop();
  sqlite(library, "INSERT OR IGNORE INTO folders (path, added_at) VALUES (?, 0)", [music]);

  program = await startProgram({ env, bin: options.bin });
  const scanStart = Date.now();
  await scanned(program);
  const afterScan = memory(program);
  const scanSeconds = (Date.now() - scanStart) / 1000;
  await program.stop();

  program = await startProgram({ env, bin: options.bin });
  await scanned(program);  // the rescan at start, nothing changed
  const started = memory(program);
  const jar = join(folders.root, "cookies");
  await curl(["-c", jar, "-b", jar, "-o", "/dev/null", program.address]);
  const get = async (path) => {
    const body = await curl(["-b", jar, `${program.origin}${path}`]);
    if (!body.startsWith("{")) throw new Error(`${path}: ${body.slice(0, 200)}`);
    return memory(program);
  };
  const albums = await get("/api/library/albums?sort=name");
  const tracks = await get("/api/library/tracks?sort=name&offset=0&limit=200");
  const search = await get("/api/library/search?q=river");
  await program.stop();

  console.log(`library: ${count} tracks; library.db with its log ${databaseMib().toFixed(1)} MiB`);
  console.log(`first scan at start (${scanSeconds.toFixed(1)} s): VmRSS ${mib(afterScan.rss)} MiB, VmHWM ${mib(afterScan.hwm)} MiB (resident: ${mib(afterScan.anon)} MiB of memory, ${mib(afterScan.file)} MiB of files)`);
  console.log(`started again, scanned:        VmRSS ${mib(started.rss)} MiB, VmHWM ${mib(started.hwm)} MiB (resident: ${mib(started.anon)} MiB of memory, ${mib(started.file)} MiB of files)`);
  console.log(`after the album list:          VmRSS ${mib(albums.rss)} MiB, VmHWM ${mib(albums.hwm)} MiB (resident: ${mib(albums.anon)} MiB of memory, ${mib(albums.file)} MiB of files)`);
  console.log(`after the song list:           VmRSS ${mib(tracks.rss)} MiB, VmHWM ${mib(tracks.hwm)} MiB (resident: ${mib(tracks.anon)} MiB of memory, ${mib(tracks.file)} MiB of files)`);
  console.log(`after a search:                VmRSS ${mib(search.rss)} MiB, VmHWM ${mib(search.hwm)} MiB (resident: ${mib(search.anon)} MiB of memory, ${mib(search.file)} MiB of files)`);
  console.log(`target: VmHWM through the three requests <= 150 MiB, VmRSS after them <= 120 MiB (library.db itself ${databaseMib().toFixed(1)} MiB)`);
} finally {
  folders.remove();
}
