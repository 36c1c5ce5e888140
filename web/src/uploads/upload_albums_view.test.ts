// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createElement } from "react";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import type { UploadItem } from "./items";
import { UploadAlbums } from "./UploadAlbums";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const item = (path: string, status: UploadItem["status"]): UploadItem => ({ id: path, path, size: 100, kind: "audio", status, sent: 0 }) as UploadItem;
const host = document.body.appendChild(document.createElement("div"));
const root = createRoot(host);
const client = new QueryClient();
const show = (items: UploadItem[]) => act(() => root.render(createElement(QueryClientProvider, { client }, createElement(UploadAlbums, { items, store: null }))));
afterEach(() => act(() => root.unmount()));

it("the Uploading filter emptied into two others names both, each with its own button apart from the other", async () => {
  await show([item("Band/One/01.flac", "uploading"), item("Band/Two/01.flac", "uploading")]);
  const uploading = [...host.querySelectorAll("button")].find((button) => button.textContent?.startsWith("Uploading"))!;
  await act(() => uploading.click());
  await show([item("Band/One/01.flac", "added"), item("Band/Two/01.flac", "failed")]);
  expect(host.querySelector(".upload-went")?.textContent).toBe(
    "Finished: the albums that were uploading are under Problems and Done. Show Problems · Show Done",
  );
});
