import { afterEach, describe, expect, it, vi } from "vitest";
import script from "../public/theme-boot.js?raw";

// The script the page runs in its head, before anything is drawn.
function runStartupScript(platform: string, stored: Record<string, string>) {
  vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  new Function(script)();
}

const root = document.documentElement;
const preloads = () =>
  Array.from(document.head.querySelectorAll<HTMLLinkElement>('link[rel="preload"]')).map(
    (link) => `${link.getAttribute("as")} ${link.getAttribute("href")}`,
  );

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  for (const name of ["data-theme", "data-effective-theme", "data-platform"])
    root.removeAttribute(name);
  for (const link of document.head.querySelectorAll("link")) link.remove();
});

describe("the page's start-up script", () => {
  it.each([
    ["Linux x86_64", "linux"],
    ["Win32", null],
    ["MacIntel", null],
  ])("on %s marks the platform as %s", (platform, marked) => {
    runStartupScript(platform, {});
    expect(root.getAttribute("data-platform")).toBe(marked);
  });

  it("applies the last run's dark theme before the first frame", () => {
    runStartupScript("Win32", { "quillet-theme": "dark" });
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(root.getAttribute("data-effective-theme")).toBe("dark");
  });

  it.each([
    [
      "the page's own mascot image",
      "/assets/teckos-D8Cdpctc.png",
      ["image /assets/teckos-D8Cdpctc.png"],
    ],
    ["nothing remembered", "", []],
    ["another site's address", "https://example.com/assets/a.png", []],
    ["a path that climbs out", "/assets/../index.html", []],
    ["a script address", "javascript:alert(1)", []],
    ["another kind of file", "/assets/index-abc.js", []],
  ])("fetches early, for %s, only the page's own mascot image", (_label, hint, expected) => {
    runStartupScript("Linux x86_64", { "quillet-avatar": hint });
    expect(preloads()).toEqual(expected);
  });
});
