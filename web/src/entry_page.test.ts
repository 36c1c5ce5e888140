// The entry page's inline theme script, run alone against a fake window: it must pick the theme
// before anything is painted from the settings the program put in the page, whatever they hold.
import { describe, expect, it } from "vitest";
import entryPage from "../index.html?raw";

const inlineScripts = [...entryPage.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

// `kept` is the settings meta's content as the program fills it ("missing": no such meta).
function themeAfterScript(kept: string | "missing", systemPrefersDark: boolean) {
  const dataset: Record<string, string> = {};
  const window = {
    matchMedia: (query: string) => ({ matches: query === "(prefers-color-scheme: dark)" && systemPrefersDark }),
  };
  const document = {
    documentElement: { dataset },
    querySelector: (selector: string) =>
      kept !== "missing" && selector === 'meta[name="sonvella-page-settings"]' ? { content: kept } : null,
  };
  new Function("window", "document", inlineScripts[0])(window, document);
  return dataset.theme;
}

const theme = (choice: string) => JSON.stringify({ "sonvella.theme": choice });

describe("entry page theme script", () => {
  it("is the page's only inline script", () => {
    expect(inlineScripts).toHaveLength(1);
  });

  it.each([
    ["{}", false, "light"],
    ["{}", true, "dark"],
    [theme("dark"), false, "dark"],
    [theme("light"), true, "light"],
    [theme("system"), true, "dark"],
    [theme("garbage"), false, "light"],
    ["", true, "dark"],
    ["{not json", false, "light"],
    ["missing", true, "dark"],
    ["missing", false, "light"],
  ] as const)("stored %j with the system dark=%s gives %s", (stored, systemPrefersDark, theme) => {
    expect(themeAfterScript(stored, systemPrefersDark)).toBe(theme);
  });
});
