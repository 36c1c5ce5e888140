// Unit tests of the page's logic; they run in Node with fakes for the browser facilities they touch.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    // Tests that need Node's own modules (files, outside programs) are plain modules, which the type check leaves out.
    include: ["src/**/*.test.ts", "src/**/*.test.mjs"],
  },
});
