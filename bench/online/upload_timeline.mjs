// Where the page's upload time goes, from what the page and the fake Kestle each saw: the page's
// hash measures and resource timings (its clock turned into epoch milliseconds) beside the fake's
// log (`arrived`: the request's head came in; `start`: its body was in; `end`: its answer went out).

/** Reads back, in the page, what the timeline needs. Run it with the browser's `evaluate`. */
export function pageTimings() {
  const origin = performance.timeOrigin;
  const hashes = performance.getEntriesByName("upload hash").map((entry) => ({ start: origin + entry.startTime, end: origin + entry.startTime + entry.duration }));
  // The page's own requests, and those its request workers sent for it (measured at the page).
  const requests = [
    ...performance.getEntriesByType("resource").map((entry) => ({ url: entry.name, start: entry.startTime, end: entry.responseEnd })),
    ...performance.getEntriesByName("upload request").map((entry) => ({ url: entry.detail, start: entry.startTime, end: entry.startTime + entry.duration })),
  ]
    .filter((entry) => new URL(entry.url).pathname.startsWith("/api/"))
    .map((entry) => ({ path: new URL(entry.url).pathname, start: origin + entry.start, end: origin + entry.end }))
    .sort((a, b) => a.start - b.start);
  const longTasks = (window.benchLongTasks ?? []).map((task) => ({ start: origin + task.start, end: origin + task.start + task.duration }));
  return { hashes, requests, longTasks };
}

const ms = (value) => `${Math.round(value)} ms`;
const median = (values) => {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const spread = (values) => `median ${ms(median(values))}, max ${ms(Math.max(0, ...values))}, sum ${ms(values.reduce((a, b) => a + b, 0))}`;

/**
 * The phase split as lines of text. `clicked` and `finished` are epoch milliseconds; `page` is what
 * `pageTimings` answered; `log` the fake's request log.
 */
export function timelineLines({ clicked, finished, page, log }) {
  const lines = [];
  const after = (at) => ms(at - clicked);
  const { hashes, requests } = page;
  const inRun = (entry) => entry.start >= clicked - 1 && entry.start <= finished;
  const runHashes = hashes.filter(inRun);
  if (runHashes.length > 0) {
    lines.push(`  hashing        ${runHashes.length} files, first from ${after(runHashes[0].start)}, last done at ${after(runHashes.at(-1).end)}; each ${spread(runHashes.map((hash) => hash.end - hash.start))}`);
  }
  const checks = requests.filter((request) => inRun(request) && request.path === "/api/library/check");
  if (checks.length > 0)
    lines.push(`  checks         ${checks.length}, first sent at ${after(checks[0].start)}; each ${spread(checks.map((check) => check.end - check.start))}`);

  const creations = log.filter((entry) => entry.method === "POST" && entry.path === "/api/uploads" && entry.start >= clicked - 1);
  const patches = log.filter((entry) => entry.method === "PATCH" && entry.path.startsWith("/api/uploads/") && entry.start >= clicked - 1);
  if (creations.length > 0) lines.push(`  creations      ${creations.length}, first at the fake at ${after(creations[0].arrived)}`);
  if (patches.length === 0) return lines;

  // The page's requests to one upload's address are its PATCHes, in the order the fake logged them.
  const byPath = new Map();
  for (const request of requests.filter(inRun)) {
    const local = request.path;
    if (!/^\/api\/uploads\/[^/]+$/.test(local)) continue;
    if (!byPath.has(local)) byPath.set(local, []);
    byPath.get(local).push(request);
  }
  const phases = { page: [], toFake: [], fakeBody: [], fake: [], back: [], gap: [] };
  const seen = new Map();
  for (const patch of patches) {
    const index = seen.get(patch.path) ?? 0;
    seen.set(patch.path, index + 1);
    const atPage = byPath.get(patch.path)?.[index];
    phases.fakeBody.push(patch.start - patch.arrived);
    phases.fake.push(patch.end - patch.start);
    if (!atPage) continue;
    phases.page.push(atPage.end - atPage.start);
    phases.toFake.push(patch.arrived - atPage.start);
    phases.back.push(atPage.end - patch.end);
    const previous = byPath.get(patch.path)[index - 1];
    if (previous) phases.gap.push(atPage.start - previous.end);
  }
  const pageSide = requests.filter((request) => inRun(request) && /^\/api\/uploads\/[^/]+$/.test(request.path));
  lines.push(`  PATCHes        ${patches.length}, first sent at ${after(pageSide[0]?.start ?? patches[0].arrived)}, last answered at ${after(pageSide.at(-1)?.end ?? patches.at(-1).end)}`);
  lines.push(`    at the page                      ${spread(phases.page)}`);
  lines.push(`    page sends → fake has the head   ${spread(phases.toFake)}  (Chromium readies the byte body before it sends the head)`);
  lines.push(`    fake receives the body           ${spread(phases.fakeBody)}`);
  lines.push(`    fake stores and answers          ${spread(phases.fake)}`);
  lines.push(`    fake answered → page has it      ${spread(phases.back)}`);
  lines.push(`    page's gap before the next chunk ${spread(phases.gap)}`);
  // How many PATCHes the page had under way, on average, while any was.
  const edges = pageSide.flatMap((request) => [[request.start, 1], [request.end, -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let open = 0;
  let busy = 0;
  let weighted = 0;
  for (let i = 0; i < edges.length; i += 1) {
    open += edges[i][1];
    const next = edges[i + 1]?.[0] ?? edges[i][0];
    if (open > 0) {
      busy += next - edges[i][0];
      weighted += open * (next - edges[i][0]);
    }
  }
  if (busy > 0) lines.push(`    under way at once: ${(weighted / busy).toFixed(2)} on average over ${ms(busy)} of ${ms(finished - clicked)}`);
  const longTasks = (page.longTasks ?? []).filter(inRun);
  if (longTasks.length > 0)
    lines.push(`  page's thread  ${longTasks.length} long tasks; ${spread(longTasks.map((task) => task.end - task.start))}`);
  return lines;
}
