// @vitest-environment jsdom
// The review's MusicBrainz lookups in a real React tree over a strict fake origin: the queue asks
// one card at a time, the finder asks for its card at once, and a release fetched by its link is
// asked for without the files' tracks.
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, expect, it, vi } from "vitest";
import { installFakeFetch, json } from "../testing/fake_fetch";
import { reviewPicks, type ReviewAlbum } from "./review";
import { useReviewLookups } from "./review_lookups";

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(() => vi.unstubAllGlobals());

const picked = (path: string) => ({ path, file: new File([new Uint8Array(16)], path.split("/").pop()!) });
const albums = reviewPicks([picked("Nell - Harbor Lights/01 Song.flac"), picked("Nell - Tidal/01 Ebb.flac")]).albums;

async function render() {
  const hook: { current: ReturnType<typeof useReviewLookups> | null } = { current: null };
  function Probe({ list }: { list: readonly ReviewAlbum[] }) {
    hook.current = useReviewLookups(list);
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(createElement(Probe, { list: albums })));
  return { hook: () => hook.current!, unmount: () => act(async () => root.unmount()) };
}

it("looks a card up at once when its finder opens before the queue reached it, and only once", async () => {
  const origin = installFakeFetch();
  const held: (() => void)[] = [];
  origin.on("POST", "/api/metadata/releases/find", (request) => {
    const name = JSON.parse(request.body!).name as string;
    const answer = json({ candidates: [{ releaseMbid: `mb-${name}`, title: name, score: 0.7 }] });
    return name === "Harbor Lights" ? new Promise((resolve) => held.push(() => resolve(answer))) : answer;
  });
  const view = await render();
  const asked = () => origin.requests("POST", "/api/metadata/releases/find").map((request) => JSON.parse(request.body!).name);
  await vi.waitFor(() => expect(asked()).toEqual(["Harbor Lights"]), { timeout: 15_000 });
  // The queue waits on the first card; the second card's finder does not wait behind it.
  await act(async () => view.hook().lookNow(albums[1]));
  await vi.waitFor(() => expect(view.hook().lookups.get(albums[1].id)).toMatchObject({ state: "answered" }), { timeout: 15_000 });
  expect(asked()).toEqual(["Harbor Lights", "Tidal"]);
  await act(async () => held.forEach((release) => release()));
  await vi.waitFor(() => expect(view.hook().lookups.get(albums[0].id)).toMatchObject({ state: "answered" }), { timeout: 15_000 });
  await act(async () => view.hook().lookNow(albums[1]));
  expect(asked()).toEqual(["Harbor Lights", "Tidal"]);
  await view.unmount();
});

it("fetches a release chosen without its tracks by its link alone, and fills the card from it", async () => {
  const origin = installFakeFetch();
  origin.on("POST", "/api/metadata/releases/find", (request) => {
    const body = JSON.parse(request.body!);
    if (body.query === undefined) return json({ candidates: [] });
    return json({ candidates: [{ releaseMbid: "mb-tidal", title: "Tidal (Remastered)", artist: "Nell", year: 2015, score: 1,
      tracks: [{ disc: 1, number: 1, title: "Ebb Tide", durationSec: null }] }] });
  });
  const view = await render();
  await vi.waitFor(() => expect(view.hook().lookups.size).toBe(2), { timeout: 15_000 });
  await act(async () => view.hook().use(albums[1], { releaseMbid: "mb-tidal", title: "Tidal (Remastered)", artist: "Nell", year: 2015, score: 0.7 }));
  const fetched = origin.requests("POST", "/api/metadata/releases/find").map((request) => JSON.parse(request.body!)).filter((body) => body.query);
  expect(fetched).toEqual([{ artist: "Nell", name: "Tidal", query: "https://musicbrainz.org/release/mb-tidal", tracks: [], year: null }]);
  expect(view.hook().edits.get(albums[1].id)).toMatchObject({ album: "Tidal (Remastered)", tracks: { "Nell - Tidal/01 Ebb.flac": { title: "Ebb Tide" } } });
  await view.unmount();
});
