// A big collection signed in, as the benchmarks of the program and of the page meet it: a library
// of generated tracks (bench/library_generator, kept between runs), the fake Kestle, and the real
// program headless on kept folders, its music folder added and scanned, then signed in to the fake
// (the token lives in the Secret Service: run under tests/shell/run_with_keyring.sh). The program
// can be stopped and started again on the same folders, signed in or not, and read from /proc.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "../../tests/e2e/fake_peer.mjs";
import { addAndScan, startOnline } from "../../tests/e2e/online_run.mjs";
import { keptFolders, python } from "../../tests/e2e/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));

/** The program the benchmarks start by default: this checkout's build. */
export const BUILT_PROGRAM = join(here, "../../build/apps/desktop/sonvella");

/**
 * The folder of a generated library of `count` tracks under `root`, made on the first call and
 * kept for later runs (the library benchmarks share /tmp/sonvella-bench-scan).
 */
export function generatedLibrary(count, root = join(tmpdir(), "sonvella-bench-scan")) {
  const music = join(root, `library-${count}`);
  if (!existsSync(join(music, ".complete"))) {
    console.log(`generating ${count} files in ${music}`);
    execFileSync(python, [join(here, "../library_generator/generate_library.py"), "--count", String(count), "--out", music], { stdio: "inherit" });
    writeFileSync(join(music, ".complete"), "");
  }
  return music;
}

/** Resident memory of a running process from /proc, in KiB: { rss, hwm, anon, file }. */
export function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);
  return { rss: field("VmRSS"), hwm: field("VmHWM"), anon: field("RssAnon"), file: field("RssFile") };
}

/** Processor time a running process has used so far (user and system, all threads), in seconds. */
export function cpuSecondsOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  // The fields after the command name, which is in parentheses and may hold spaces.
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

/**
 * Sets it all up: resolves with { music, count, kept, fake, run, restart({ signedIn }), stop() }
 * once the library's `count` tracks are scanned and the program is signed in (unless `signIn` is
 * false). `run` is the running program (tests/e2e/online_run.mjs's startOnline: program, query,
 * …); `restart` stops it and starts it again on the same folders (signing out first when
 * `signedIn` is false is the caller's: the token stays in the keyring). `bin` is the program to
 * run, by default this checkout's build.
 */
export async function signedInLibrary({ count = 100000, bin = BUILT_PROGRAM, signIn = true, scanSeconds = 900 } = {}) {
  process.env.SONVELLA_BIN = bin;
  const music = generatedLibrary(count);
  const kept = keptFolders("sonvella-bench-signed-in-");
  const setup = { music, count, kept, fake: undefined, run: undefined };
  setup.stop = async () => {
    await setup.run?.stop();
    await setup.fake?.stop();
    kept.remove();
  };
  setup.restart = async () => {
    await setup.run?.stop();
    setup.run = await startOnline({ fake: setup.fake, kept, music });
    return setup.run;
  };
  try {
    setup.fake = await startFakePeer("kestle");
    await setup.restart();
    await addAndScan(setup.run, count, { seconds: scanSeconds });
    if (signIn) {
      const reply = await setup.run.program.signIn();
      if (reply.status !== 200) throw new Error(`signing in answered ${reply.status}: ${reply.body}`);
    }
    return setup;
  } catch (error) {
    await setup.stop();
    throw error;
  }
}
