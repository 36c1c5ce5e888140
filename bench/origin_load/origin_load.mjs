// tests/shell/run_with_keyring.sh node bench/origin_load/origin_load.mjs [--clients 64] [--seconds 30]
//   [--files 20000] [--listed 5000] [--busy no] [--bin PROGRAM] [--library DIR]
// The local origin under load, over loopback: CLIENTS clients at once, each asking one request after
// another from a mix of the album list, the song list at random offsets, search, cover art, a local
// track's stream with random ranges and `/__ipc` calls, for SECONDS seconds in each of three runs:
//   quiet   the real headless program, signed in to the fake Kestle, over a scanned library of
//           LISTED files, with nothing else running;
//   static  the same mix against Python's http.server (with a backlog of 128) serving the same
//           bytes (the answers saved from the program), as the reference;
//   busy    the program again while a scan of a further FILES files and an offline save of an
//           album run (left out with --busy no).
// Prints requests per second, p50 and p99 latency per kind and the errors of each run, the
// program's resident memory before and after the quiet run, and the targets: no errors, no refused
// connection, the listings' p99 at most 10x their p50 in the quiet run, memory back within 10%.
// Bounded: every request has a time limit, and each run stops asking at its end.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync, copyFileSync } from "node:fs";
import { Agent, request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "../../tests/e2e/fake_peer.mjs";
import { twelveTracks } from "../../tests/e2e/offline_fixtures.mjs";
import { enterOrigin } from "../../tests/e2e/origin_client.mjs";
import { keptFolders, python, startProgram } from "../../tests/e2e/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const options = {
  clients: 64, seconds: 30, files: 20000, listed: 5000,
  bin: join(here, "../../build/apps/desktop/sonvella"), library: join(tmpdir(), "sonvella-bench-scan"),
};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const clients = Number(options.clients);
const seconds = Number(options.seconds);
const REQUEST_LIMIT_MS = 30_000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A generated library, kept between runs as the other library benchmarks keep theirs (the same folders).
function library(count) {
  const music = join(options.library, `library-${count}`);
  if (!existsSync(join(music, ".complete"))) {
    console.log(`generating ${count} files in ${music}`);
    execFileSync(python, [join(here, "../library_generator/generate_library.py"), "--count", String(count), "--out", music],
      { stdio: "inherit" });
    writeFileSync(join(music, ".complete"), "");
  }
  return music;
}

const kept = keptFolders("sonvella-bench-origin-load-");
const database = join(kept.data, "sonvella", "library.db");
const sqlite = (statement) =>
  JSON.parse(execFileSync(python, ["-c",
    "import json, sqlite3, sys\ndb = sqlite3.connect(sys.argv[1], timeout=30)\n" +
    "rows = db.execute(sys.argv[2]).fetchall()\ndb.commit()\nprint(json.dumps(rows))", database, statement], { encoding: "utf8" }));
const residentKiB = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
// Where the resident memory lies (KiB), from the mappings: the main thread's heap, anonymous
// mappings (the other threads' heaps, SQLite's page cache, large blocks) and mapped files (code).
function residentByKind(pid) {
  const kinds = { heap: 0, anonymous: 0, files: 0 };
  let kind = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (mapping) kind = mapping[1] === "[heap]" ? "heap" : mapping[1] === "" ? "anonymous" : mapping[1].startsWith("/") ? "files" : null;
    const resident = /^Rss:\s+(\d+) kB/.exec(line);
    if (resident && kind) kinds[kind] += Number(resident[1]);
  }
  return kinds;
}

// One request: { status, bytes, ms } or { error }.
function ask(agent, target, { method = "GET", path, headers = {}, body }) {
  return new Promise((resolve) => {
    const started = performance.now();
    const outgoing = httpRequest({ agent, host: "127.0.0.1", port: target.port, method, path, timeout: REQUEST_LIMIT_MS,
      headers: { Host: target.host, ...target.headers, ...headers } }, (response) => {
      let bytes = 0;
      response.on("data", (chunk) => { bytes += chunk.length; });
      response.on("end", () => resolve({ status: response.statusCode, bytes, ms: performance.now() - started }));
      response.on("error", (error) => resolve({ error: error.code ?? error.message, ms: performance.now() - started }));
    });
    outgoing.on("timeout", () => outgoing.destroy(new Error("timed out")));
    outgoing.on("error", (error) => resolve({ error: error.code ?? error.message, ms: performance.now() - started }));
    outgoing.end(body);
  });
}

// The mix: each kind with its weight and the request it makes (from a random source).
function mixOf(target) {
  const pick = (list) => list[Math.floor(Math.random() * list.length)];
  return [
    { kind: "albums", weight: 2, request: () => ({ path: target.paths.albums }) },
    { kind: "songs", weight: 3, request: () => ({ path: pick(target.paths.songs) }) },
    { kind: "search", weight: 2, request: () => ({ path: pick(target.paths.search) }) },
    { kind: "cover", weight: 3, request: () => ({ path: pick(target.paths.covers) }) },
    { kind: "stream", weight: 3, request: () => {
      const { path, size } = pick(target.paths.streams);
      const start = Math.floor(Math.random() * size);
      const end = Math.min(size - 1, start + Math.floor(Math.random() * 65536));
      return { path, headers: { Range: `bytes=${start}-${end}` } };
    } },
    { kind: "ipc", weight: 2, request: () => target.ipc() },
  ];
}

// Runs the mix from `clients` clients for `seconds`; answers the figures of each kind.
async function load(target) {
  const agent = new Agent({ keepAlive: true, maxSockets: clients });
  const mix = mixOf(target);
  const total = mix.reduce((sum, entry) => sum + entry.weight, 0);
  const byKind = new Map(mix.map((entry) => [entry.kind, { times: [], errors: 0, refused: 0, statuses: new Map() }]));
  const end = performance.now() + seconds * 1000;
  const started = performance.now();
  const answersOf = Array(clients).fill(0);  // per client: a client left waiting shows as few
  await Promise.all(Array.from({ length: clients }, async (_, client) => {
    while (performance.now() < end) {
      let roll = Math.random() * total;
      const entry = mix.find((candidate) => (roll -= candidate.weight) < 0) ?? mix.at(-1);
      const figures = byKind.get(entry.kind);
      const answer = await ask(agent, target, entry.request());
      figures.times.push(answer.ms);
      answersOf[client]++;
      if (answer.error || answer.status >= 400) {
        figures.errors++;
        if (answer.error === "ECONNREFUSED") figures.refused++;
        const key = answer.error ?? answer.status;
        figures.statuses.set(key, (figures.statuses.get(key) ?? 0) + 1);
      }
    }
  }));
  agent.destroy();
  return { byKind, elapsed: (performance.now() - started) / 1000, answersOf };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;

function report(name, { byKind, elapsed, answersOf }) {
  let count = 0;
  let errors = 0;
  const rows = [];
  for (const [kind, figures] of byKind) {
    const sorted = [...figures.times].sort((a, b) => a - b);
    count += sorted.length;
    errors += figures.errors;
    const detail = [...figures.statuses].map(([key, n]) => `${key}x${n}`).join(" ");
    rows.push({ kind, count: sorted.length, p50: percentile(sorted, 50), p99: percentile(sorted, 99), errors: figures.errors,
      refused: figures.refused, detail });
  }
  console.log(`\n${name}: ${count} requests in ${elapsed.toFixed(1)} s = ${(count / elapsed).toFixed(0)} requests/s, ${errors} errors; ` +
    `answers per client ${Math.min(...answersOf)} to ${Math.max(...answersOf)}`);
  console.log("  kind       requests    p50 ms    p99 ms  p99/p50  errors  refused");
  for (const row of rows)
    console.log(`  ${row.kind.padEnd(9)} ${String(row.count).padStart(9)} ${row.p50.toFixed(1).padStart(9)} ${row.p99.toFixed(1).padStart(9)} ` +
      `${(row.p99 / row.p50).toFixed(1).padStart(8)} ${String(row.errors).padStart(7)} ${String(row.refused).padStart(8)}${row.detail ? `  ${row.detail}` : ""}`);
  return { rows, errors, rate: count / elapsed };
}

// The session cookie from curl's jar (HttpOnly ones carry a "#HttpOnly_" prefix).
const cookieOf = (jar) => readFileSync(jar, "utf8").split("\n").filter((line) => line.split("\t").length === 7)
  .map((line) => line.split("\t")).map((fields) => `${fields[5]}=${fields[6]}`).join("; ");

let program;
let fake;
let staticServer;
try {
  const listed = library(Number(options.listed));
  const scanned = library(Number(options.files));
  fake = await startFakePeer("kestle");
  const fixtures = twelveTracks(join(kept.root, "fixtures"));
  await fake.control("catalog", { method: "POST", body: { albums: [
    { id: "alb12", name: "Twelve", artist: "Dozen", hasArt: true, year: 2020, tracks: fixtures }] } });
  const env = { ...kept.env, HOME: join(kept.root, "home"), SONVELLA_SERVER: fake.base,
    SONVELLA_DIALOG_ANSWERS: JSON.stringify([scanned]), DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
  mkdirSync(env.HOME);

  // The first start makes library.db; the listed library is added as the page would add it.
  program = await startProgram({ env, bin: options.bin });
  while (!existsSync(database) || sqlite("SELECT count(*) FROM sqlite_master WHERE name = 'folders'")[0][0] === 0) await sleep(200);
  await program.stop();
  sqlite(`INSERT OR IGNORE INTO folders (path, added_at) VALUES ('${listed.replaceAll("'", "''")}', 0)`);
  program = await enterOrigin(await startProgram({ env, bin: options.bin }));
  const signedIn = await program.signIn();
  if (signedIn.status !== 200) throw new Error(`sign-in: ${signedIn.status} ${signedIn.body}`);
  for (;;) {
    const [[rows, grouped]] = sqlite("SELECT count(*), total(album_id != '' AND artist_id != '') FROM tracks");
    if (rows >= Number(options.listed) && grouped === rows && !(await program.invoke("library_status")).scanning) break;
    await sleep(500);
  }

  // What the mix asks for, from library.db.
  const covered = sqlite("SELECT DISTINCT album_id FROM tracks ORDER BY album_id LIMIT 400").map(([id]) => id);
  const streamed = sqlite("SELECT id, path FROM tracks ORDER BY id LIMIT 200");
  const words = ["river", "moon", "stone", "night", "garden", "blue", "silver", "echo"];
  const offsets = Array.from({ length: 40 }, (_, i) => Math.floor((i * Number(options.listed)) / 40));
  const origin = {
    port: program.port, host: program.host, headers: { Cookie: cookieOf(program.jar) },
    paths: {
      albums: "/api/library/albums?sort=name",
      songs: offsets.map((offset) => `/api/library/tracks?sort=name&offset=${offset}&limit=100`),
      search: words.map((word) => `/api/library/search?q=${word}`),
      covers: covered.map((id) => `/api/art/${id}?v=1`),
      streams: streamed.map(([id, path]) => ({ path: `/api/stream/${id}`, size: readFileSync(path).length })),
    },
    ipc: () => ({ method: "POST", path: "/__ipc/library_status", body: "{}",
      headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": program.key } }),
  };

  // Only covers the program answers are asked for (the generator gives some albums none).
  const probe = new Agent({ keepAlive: false });
  const answered = [];
  for (const path of origin.paths.covers)
    if ((await ask(probe, origin, { path })).status === 200) answered.push(path);
  origin.paths.covers = answered.slice(0, 100);

  const rssBefore = residentKiB(program.process.pid);
  const kindsBefore = residentByKind(program.process.pid);
  const quiet = report(`quiet (${clients} clients, nothing else running)`, await load(origin));
  await sleep(3000);
  const rssAfter = residentKiB(program.process.pid);
  const kindsAfter = residentByKind(program.process.pid);

  // The reference, right after the quiet run: the same bytes from Python's static file server.
  const served = join(kept.root, "static");
  mkdirSync(join(served, "songs"), { recursive: true });
  mkdirSync(join(served, "covers"));
  mkdirSync(join(served, "streams"));
  const save = async (path, file) => {
    const body = execFileSync("curl", ["-s", "-b", program.jar, `${program.origin}${path}`], { maxBuffer: 256 << 20 });
    writeFileSync(join(served, file), body);
    return `/${file}`;
  };
  const copy = {
    paths: {
      albums: await save(origin.paths.albums, "albums.json"),
      songs: await Promise.all(origin.paths.songs.map((path, i) => save(path, `songs/${i}.json`))),
      search: await Promise.all(origin.paths.search.map((path, i) => save(path, `search-${i}.json`))),
      covers: await Promise.all(origin.paths.covers.map((path, i) => save(path, `covers/${i}.jpg`))),
      streams: origin.paths.streams.map(({ size }, i) => {
        copyFileSync(streamed[i][1], join(served, "streams", String(i)));
        return { path: `/streams/${i}`, size };
      }),
    },
  };
  writeFileSync(join(served, "status.json"), JSON.stringify(await program.invoke("library_status")));
  // `python3 -m http.server` listens with a backlog of five connections: the 64 clients' new
  // connections overflowed it, and the system dropped their openings, resent only after 1, 3, 7...
  // seconds, which timed out requests. Its own server and handler with a backlog of 128 instead.
  const staticScript = "import functools, http.server as served, sys\n" +
    "class Server(served.ThreadingHTTPServer):\n    request_queue_size = 128\n" +
    "handler = functools.partial(served.SimpleHTTPRequestHandler, directory=sys.argv[1])\n" +
    "with Server(('127.0.0.1', 0), handler) as server:\n" +
    "    print(f'port {server.server_address[1]}', flush=True)\n    server.serve_forever()";
  staticServer = spawn(python, ["-u", "-c", staticScript, served], { stdio: ["ignore", "pipe", "ignore"] });
  const port = await new Promise((resolve) => staticServer.stdout.on("data", (text) => {
    const found = /port (\d+)/.exec(String(text));
    if (found) resolve(Number(found[1]));
  }));
  const reference = report(`static (${clients} clients, python3's http.server with a backlog of 128, the same bytes; no ranges, GET for /__ipc)`,
    await load({ ...copy, port, host: `127.0.0.1:${port}`, headers: {}, ipc: () => ({ path: "/status.json" }) }));
  staticServer.kill();

  // Busy: a scan of the further library and an offline save run beside the same mix.
  let busy = null;
  if (options.busy !== "no") {
    await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 40 } });
    if ((await program.invoke("library_add_folder")) !== true) throw new Error("the scanned library wasn't added");
    await program.invoke("offline_save_album", { albumId: "alb12" });
    busy = report(`busy (${clients} clients, a scan of ${options.files} files and an offline save running)`, await load(origin));
    const [[rowsAfterBusy]] = sqlite("SELECT count(*) FROM tracks");
    console.log(`  library.db held ${rowsAfterBusy} tracks at the run's end (${options.listed} before it; ${options.files} being scanned, ` +
      "12 being saved offline)");
    await fake.control("downloads", { method: "POST", body: {} });
  }

  const mib = (kib) => (kib / 1024).toFixed(1);
  console.log(`\nresident memory: ${mib(rssBefore)} MiB before the quiet run, ${mib(rssAfter)} MiB 3 s after it ` +
    `(${(((rssAfter - rssBefore) / rssBefore) * 100).toFixed(1)}%); ` +
    Object.keys(kindsBefore).map((kind) => `${kind} ${mib(kindsBefore[kind])} -> ${mib(kindsAfter[kind])}`).join(", ") + " MiB");
  console.log(`requests/s: quiet ${quiet.rate.toFixed(0)}, busy ${busy?.rate.toFixed(0) ?? "-"}, static ${reference.rate.toFixed(0)} ` +
    `(quiet at ${(quiet.rate / reference.rate).toFixed(2)}x the static server)`);
  const worstListing = (rows) => Math.max(...rows.filter((row) => ["albums", "songs", "search"].includes(row.kind))
    .map((row) => row.p99 / row.p50));
  const worst = worstListing(quiet.rows);
  const refused = [...quiet.rows, ...(busy?.rows ?? [])].reduce((sum, row) => sum + row.refused, 0);
  console.log(`targets: errors ${quiet.errors + (busy?.errors ?? 0)} (0), refused ${refused} (0), listings' p99/p50 quiet ` +
    `${worst.toFixed(1)} (<= 10; the static server's ${worstListing(reference.rows).toFixed(1)}), memory after ${(((rssAfter - rssBefore) / rssBefore) * 100).toFixed(1)}% (within 10%)`);
} finally {
  staticServer?.kill();
  await program?.stop();
  await fake?.stop();
  kept.remove();
}
