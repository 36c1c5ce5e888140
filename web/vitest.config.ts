// Unit tests of the page's logic; they run in Node with fakes for the browser facilities they touch.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    // Tests that need Node's own modules (files, outside programs) are plain modules, which the type
    // check leaves out; "*.large.test.mjs" ones run apart (npm run test:large).
    include: ["src/**/*.test.ts", "src/**/*.test.mjs"],
  },
});
