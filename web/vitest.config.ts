// Unit tests of the page's logic; they run in Node with fakes for the browser facilities they touch.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
