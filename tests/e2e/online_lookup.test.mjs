// The lookup of copies the Kestle already holds, on the running program across its starts: a file
// asked about once is not asked about again until it changes, and the page hears of a link by the
// music it names. Runs under run_with_keyring.sh.
import assert from "node:assert/strict";
import { statSync, utimesSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { eventStream } from "./event_stream.mjs";
import { onlineSuite, requestsOf, sha256Of, until, waitScanned, writeAlbum } from "./online_run.mjs";

const TIMEOUT = { timeout: 240_000 };
let files = [];
const online = onlineSuite("sonvella-online-lookup-", { tracks: 3, writeMusic: (music) => {
  files = writeAlbum(join(music, "asked"), "Asked", 3);
} });

// The SHA-256 of every file the link requests since the fake's last reset asked about.
async function asked() {
  const requests = requestsOf(await online.fake.control("log"), "POST", "/api/library/link");
  return requests.flatMap((request) => JSON.parse(request.body).files.map((file) => file.sha256));
}

test("a start after a finished lookup asks only about the files new or changed since", TIMEOUT, async () => {
  const first = files.map(sha256Of);
  await until("the first lookup of every file", async () => {
    const sent = new Set(await asked());
    return first.every((sha) => sent.has(sha));
  });
  await online.run.stop();
  await online.fake.control("reset", { method: "POST" });

  // One file changed (a tag rewritten in place: the same size, a later time) and one new.
  const [, changed, unchanged] = files;
  execFileSync("metaflac", ["--set-tag=COMMENT=changed", changed]);
  const later = new Date(statSync(changed).mtimeMs + 10_000);
  utimesSync(changed, later, later);
  const [added] = writeAlbum(join(online.music, "added"), "Added", 1, { firstTone: 900 });

  await online.restart();
  await waitScanned(online.run, 4);
  const wanted = [sha256Of(changed), sha256Of(added)];
  const sent = await until("the lookup of the changed and the new file", async () => {
    const now = await asked();
    return wanted.every((sha) => now.includes(sha)) && now;
  });
  assert.deepEqual(sent.filter((sha) => first.includes(sha)), [], "no file asked about before is asked about again");
  assert.equal(sent.filter((sha) => sha === wanted[0]).length, 1, "the changed file is asked about once");
  assert.ok(!sent.includes(sha256Of(unchanged)));
});

test("a file the Kestle holds is linked, and the page is told which track and albums changed", TIMEOUT, async () => {
  const stream = eventStream(online.run.program);
  try {
    // The stream is open once an event came through it.
    await until("the event stream", async () => {
      await online.run.program.invoke("online_retry");
      return stream.events().some((event) => event.event === "online");
    }, { seconds: 30 });
    const [held] = writeAlbum(join(online.music, "held"), "Held", 1, { firstTone: 1900 });
    await online.fake.control("held", { method: "POST", body: { sha256: sha256Of(held), size: statSync(held).size, trackId: "kheld", albumId: "kalbheld" } });
    await waitScanned(online.run, 5);
    const told = await stream.next((event) => event.event === "library-changed" && event.payload?.tracks?.length > 0, 90_000);
    assert.deepEqual(told.payload, { tracks: [online.run.trackId(held)], albums: [online.run.albumId("Held"), "kalbheld"].sort() });
    assert.equal((await online.run.waitLinked(held))[3], "hash");
  } finally {
    stream.close();
  }
});
