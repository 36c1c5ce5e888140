// The lookup of copies the Kestle already holds, on a big collection signed in: the real program
// headless with a generated library (100,000 tracks by default) and the fake Kestle, which holds
// none of the files (music never uploaded, the usual case). Four starts on the same folders:
//   1. the first scan, signed out (setup);
//   2. signed out: the program's processor time over the window after the start and its resident
//      memory after it, the reference for the starts signed in;
//   3. signed in, nothing looked up yet: the same figures, the lookup's requests and passes, the
//      "library-changed" and "online" events it sends, and how long online_status (the page asks
//      it every second) takes meanwhile; then, once the lookup has gone through every track (or
//      --finish seconds passed), the events of the whole lookup and the memory after it;
//   4. signed in again after the lookup finished: the tracks it tries again (goal 0), and the same
//      figures.
// Each figure is printed beside its goal. Run under tests/shell/run_with_keyring.sh:
//   tests/shell/run_with_keyring.sh node bench/online/lookup_bench.mjs [--tracks 100000]
//     [--window 120] [--finish 900] [--bin build/apps/desktop/sonvella]
import { eventStream } from "../../tests/e2e/event_stream.mjs";
import { requestsOf } from "../../tests/e2e/online_run.mjs";
import { BUILT_PROGRAM, cpuSecondsOf, memoryOf, signedInLibrary } from "./signed_in_library.mjs";

const options = { tracks: 100000, window: 120, finish: 900, bin: BUILT_PROGRAM };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const windowMs = Number(options.window) * 1000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
// The resident size with what of it is the program's own memory and what mapped files.
const resident = (memory) => `VmRSS ${mib(memory.rss)} (${mib(memory.anon)} memory, ${mib(memory.file)} files)`;

// The files of every link request the fake has logged since its last reset.
async function lookedUp(fake) {
  const requests = requestsOf(await fake.control("log"), "POST", "/api/library/link");
  return { requests: requests.length, files: requests.flatMap((request) => JSON.parse(request.body).files.map((file) => file.sha256)) };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
}

// Watches a start for the window: its processor time and memory at the end, the events it sent,
// and how long each online_status took when asked once a second, as the page does.
async function watchWindow(run) {
  const pid = run.program.process.pid;
  const started = Date.now();
  const stream = eventStream(run.program);
  const waits = [];
  while (Date.now() - started < windowMs) {
    const asked = Date.now();
    // Until the library has opened, the answer is "The library isn't ready": not counted.
    const answered = await run.program.invoke("online_status").then(() => true, () => false);
    if (answered) waits.push(Date.now() - asked);
    await sleep(Math.max(0, 1000 - (Date.now() - started) % 1000));
  }
  const cpu = cpuSecondsOf(pid);
  const memory = memoryOf(pid);
  const count = (name) => stream.events().filter((event) => event.event === name).length;
  return { cpu, memory, stream, libraryChanged: count("library-changed"), online: count("online"), waits, count };
}

const setup = await signedInLibrary({ count: Number(options.tracks), bin: options.bin, signIn: false });
try {
  const { fake } = setup;
  const [[lookable]] = setup.run.query("SELECT count(*) FROM tracks WHERE error IS NULL AND missing = 0 AND placeholder = 0");
  const seconds = Number(options.window);
  console.log(`library: ${setup.count} tracks (${lookable} to look up); window ${seconds} s after each start; program ${options.bin}`);

  // 2. Signed out.
  await setup.restart();
  const signedOut = await watchWindow(setup.run);
  signedOut.stream.close();
  const cpuGoal = signedOut.cpu;
  const memoryGoal = Math.min(signedOut.memory.rss, 120 * 1024);
  console.log(`signed out:  processor ${signedOut.cpu.toFixed(1)} s over ${seconds} s (${(100 * signedOut.cpu / seconds).toFixed(1)} % of a core), ${resident(signedOut.memory)} after, VmHWM ${mib(signedOut.memory.hwm)}`);
  // Signed out, online_status answers without the library lock: what an ask costs on its own here.
  console.log(`  online_status (no lock taken): median ${median(signedOut.waits)} ms, longest ${Math.max(0, ...signedOut.waits)} ms`);

  // Signed in with the lookup held at its first request, then stopped: the next start is the first
  // one signed in, with nothing looked up yet.
  await fake.control("faults", { method: "POST", body: { path: "/api/library/link", actions: [{ hold: "never" }] } });
  const reply = await setup.run.program.signIn();
  if (reply.status !== 200) throw new Error(`signing in answered ${reply.status}`);
  await setup.run.stop();
  setup.run = undefined;
  await fake.control("reset", { method: "POST" });

  // 3. Signed in, the first lookup.
  await setup.restart();
  const first = await watchWindow(setup.run);
  const inWindow = await lookedUp(fake);
  const waits = first.waits;
  console.log(`signed in, first start, over ${seconds} s:`);
  console.log(`  processor ${first.cpu.toFixed(1)} s (${(100 * first.cpu / seconds).toFixed(1)} % of a core)   goal: about the figure signed out, ${cpuGoal.toFixed(1)} s, plus the hashing of the files`);
  console.log(`  ${resident(first.memory)} after, VmHWM ${mib(first.memory.hwm)}   goal: <= ${mib(memoryGoal)} (signed out, at most 120 MiB)`);
  console.log(`  "library-changed" ${first.libraryChanged}, "online" ${first.online}   goal: 0 from the lookup, nothing was linked (a scan sends one as it ends, also signed out)`);
  console.log(`  lookup passes (link requests) ${inWindow.requests}, tracks looked up ${inWindow.files.length} of ${lookable}`);
  console.log(`  online_status: median ${median(waits)} ms, longest ${Math.max(0, ...waits)} ms over ${waits.length} asks   goal: <= 100 ms over the ask signed out`);

  const finishBy = Date.now() + Number(options.finish) * 1000 - windowMs;
  let whole = inWindow;
  while (whole.files.length < lookable && Date.now() < finishBy) {
    await sleep(10_000);
    whole = await lookedUp(fake);
  }
  const finished = whole.files.length >= lookable;
  await sleep(5000);
  const idle = memoryOf(setup.run.program.process.pid);
  const distinct = new Set(whole.files).size;
  console.log(`  the whole lookup: ${finished ? "finished" : `not finished after ${options.finish} s`}, ${whole.requests} passes, ${whole.files.length} files sent (${distinct} distinct); "library-changed" ${first.count("library-changed")}, "online" ${first.count("online")}   goal: none from the lookup`);
  console.log(`  ${resident(idle)} idle after it, VmHWM ${mib(idle.hwm)}   goal: <= ${mib(memoryGoal)}`);
  first.stream.close();

  // 4. Signed in again: the lookup goes on where it stopped.
  await fake.control("reset", { method: "POST" });
  await setup.restart();
  const second = await watchWindow(setup.run);
  second.stream.close();
  const again = await lookedUp(fake);
  const before = new Set(whole.files);
  const triedAgain = again.files.filter((sha) => before.has(sha)).length;
  console.log(`signed in, started again after ${finished ? "the finished" : "the unfinished"} lookup, over ${seconds} s:`);
  console.log(`  tracks tried again ${triedAgain} (${again.requests} link requests, ${again.files.length} files)   goal: 0`);
  console.log(`  processor ${second.cpu.toFixed(1)} s (${(100 * second.cpu / seconds).toFixed(1)} % of a core)   goal: <= ${cpuGoal.toFixed(1)} s (signed out)`);
  console.log(`  ${resident(second.memory)} after, VmHWM ${mib(second.memory.hwm)}   goal: <= ${mib(memoryGoal)}`);
  console.log(`  "library-changed" ${second.libraryChanged}, "online" ${second.online}   goal: none from the lookup`);
  console.log(`  online_status: median ${median(second.waits)} ms, longest ${Math.max(0, ...second.waits)} ms   goal: <= 100 ms over the ask signed out`);
} finally {
  await setup.stop();
}
