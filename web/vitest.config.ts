// Unit tests of the page's logic; they run in Node with fakes for the browser facilities they touch.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    // Worker threads start and load the page's modules faster than a process per file (a quarter
    // of the pass's time on two cores); each file keeps its own module graph all the same.
    pool: "threads",
    // Tests that need Node's own modules (files, outside programs) are plain modules, which the type
    // check leaves out; "*.large.test.mjs" ones run apart (npm run test:large).
    include: ["src/**/*.test.ts", "src/**/*.test.mjs"],
    // The suite runs beside the browser tests on a busy machine, where loading a file's modules
    // alone can take seconds: a test's time limit is there to end a hung test, not to time it.
    // (A wait for something asynchronous, vi.waitFor, gives itself 15 s for the same reason.)
    testTimeout: 30_000,
  },
});
