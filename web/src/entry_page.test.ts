// The entry page's inline theme script, run alone against a fake window: it must pick the theme
// before anything is painted, whatever the storage does.
import { describe, expect, it } from "vitest";
import entryPage from "../index.html?raw";

const inlineScripts = [...entryPage.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

function themeAfterScript(stored: string | null | "unavailable", systemPrefersDark: boolean) {
  const dataset: Record<string, string> = {};
  const window = {
    localStorage: {
      getItem(key: string) {
        if (stored === "unavailable") throw new DOMException("The operation is insecure.", "SecurityError");
        return key === "sonvella.theme" ? stored : null;
      },
    },
    matchMedia: (query: string) => ({ matches: query === "(prefers-color-scheme: dark)" && systemPrefersDark }),
  };
  new Function("window", "document", inlineScripts[0])(window, { documentElement: { dataset } });
  return dataset.theme;
}

describe("entry page theme script", () => {
  it("is the page's only inline script", () => {
    expect(inlineScripts).toHaveLength(1);
  });

  it.each([
    [null, false, "light"],
    [null, true, "dark"],
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["garbage", false, "light"],
    ["unavailable", true, "dark"],
    ["unavailable", false, "light"],
  ] as const)("stored %j with the system dark=%s gives %s", (stored, systemPrefersDark, theme) => {
    expect(themeAfterScript(stored, systemPrefersDark)).toBe(theme);
  });
});
