import { cleanup, render, screen } from "@testing-library/preact";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each test starts from a fresh page: no dictionary has arrived yet, as in the
// real window (the test set-up fetches both for the other tests).
async function freshPage() {
  vi.resetModules();
  const i18n = await import("../i18n/i18n");
  const support = await import("./test-support/app");
  const { App } = await import("./App");
  return { i18n, support, App };
}

// Every text the page showed, one entry per change of the document.
function recordTexts(): { texts: string[]; stop: () => void } {
  const texts: string[] = [];
  const observer = new MutationObserver(() => texts.push(document.body.textContent ?? ""));
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  return { texts, stop: () => observer.disconnect() };
}

// Every test imports the whole page afresh; a busy machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });
const shellDrawn = () => screen.findByRole("navigation", {}, { timeout: 10_000 });

afterEach(() => {
  cleanup();
  delete window.__QUILLET__;
  localStorage.clear();
});

describe("the language at start", () => {
  it.each([
    ["en", "Home", "Accueil", "fr"],
    ["fr", "Accueil", "Home", "en"],
  ] as const)(
    "draws the first view in %s only, never another language or a raw key first",
    async (locale, home, other, absent) => {
      const { i18n, support, App } = await freshPage();
      expect(i18n.isLocaleLoaded("fr") || i18n.isLocaleLoaded("en")).toBe(false);
      support.installHost({ stores: support.settingsFile({ locale }) });
      const seen = recordTexts();
      render(<App />);
      await shellDrawn();
      seen.stop();

      const drawn = seen.texts.filter((text) => text !== "");
      expect(drawn.length).toBeGreaterThan(0);
      for (const text of drawn) {
        // Until loading ends only the French loading text; then the user's language.
        if (text === "Chargement…") continue;
        expect(text).toContain(home);
        expect(text).not.toContain(other);
        expect(text).not.toMatch(/\b(nav|home|common|quickBar)\.[a-zA-Z]+/);
      }
      expect(screen.getByRole("navigation").textContent).toContain(home);
      // The loading text is French, so French is fetched in any case; English only when used.
      expect(i18n.isLocaleLoaded(locale)).toBe(true);
      if (absent === "en") expect(i18n.isLocaleLoaded("en")).toBe(false);
      expect(localStorage.getItem("quillet-locale")).toBe(locale);
    },
  );

  it("fetches the other language when the settings open and switches to it", async () => {
    const { i18n, support, App } = await freshPage();
    support.installHost({ stores: support.settingsFile({ locale: "fr" }) });
    const user = userEvent.setup();
    render(<App />);
    await shellDrawn();
    expect(i18n.isLocaleLoaded("en")).toBe(false);

    await user.click(screen.getByRole("button", { name: /Réglages/ }));
    await vi.waitFor(() => expect(i18n.isLocaleLoaded("en")).toBe(true));
    await user.click(await screen.findByRole("radio", { name: /English/ }));
    await screen.findByRole("button", { name: /Home/ });
    expect(screen.queryByRole("button", { name: /Accueil/ })).toBeNull();
  });
});
