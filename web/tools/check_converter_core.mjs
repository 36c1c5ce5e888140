#!/usr/bin/env node
// The converter's WebAssembly core is served from the program's own assets, so the build refuses a
// core other than the one the lockfile pins: the installed version and the integrity npm recorded
// when it checked the download must be the lockfile's.
import { readFileSync } from "node:fs";

const read = (path) => JSON.parse(readFileSync(new URL(path, import.meta.url), "utf8"));
const key = "node_modules/@ffmpeg/core";
const pinned = read("../package-lock.json").packages?.[key];
const recorded = read("../node_modules/.package-lock.json").packages?.[key];
const installed = read("../node_modules/@ffmpeg/core/package.json");
if (!pinned?.integrity || recorded?.integrity !== pinned.integrity || installed.version !== pinned.version) {
  console.error(`check_converter_core: @ffmpeg/core ${installed.version} is installed, the lockfile pins ${pinned?.version}; run scripts/setup npm`);
  process.exit(1);
}
