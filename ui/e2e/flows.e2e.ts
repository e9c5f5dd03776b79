// Callbacks given to page.evaluate run in the page, hence the DOM types here.
/// <reference lib="dom" />
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { customMiams, settingsStore } from "./fixtures";
import {
  launch,
  openPage,
  problemsOf,
  type Session,
  type StaticServer,
  serveDist,
  shot,
} from "./harness";

// The main flows in chromium against the built page, under the host's policy.

let server: StaticServer;
let session: Session;

beforeAll(async () => {
  server = await serveDist();
  session = await launch();
});

afterAll(async () => {
  await session?.close();
  await server?.close();
});

type Fake = {
  emit(event: string, payload: unknown): void;
  releaseOpenAi(): void;
  state: { pasted: string[]; storedKey: string | null };
  saved: Record<string, Record<string, unknown>>;
  callsOf(command: string): unknown[];
};

const fake = <T>(page: Page, read: (f: Fake) => T): Promise<T> =>
  page.evaluate(`(${read.toString()})(window.__fake)`) as Promise<T>;

const navItem = (page: Page, label: string) =>
  page.getByRole("navigation").getByRole("button", { name: label });

describe("main flows", () => {
  it("a rewrite request from the host shows processing, then success, then idle again", async () => {
    const page = await openPage(session, server.origin, {
      storedKey: "sk-test-abcdef",
      openai: { mode: "hold", text: "Bonjour, tout le monde." },
    });
    await page.waitForSelector(".status-badge--idle");
    await fake(page, (f) =>
      f.emit("rewrite-request", { text: "salut tlm", startedAtMs: Date.now() }),
    );
    await page.waitForSelector(".status-badge--processing");
    expect(await page.locator(".status-badge__error, .status-badge__success").count()).toBe(0);
    expect(
      await page.locator(".status-badge__dot").evaluate((e) => getComputedStyle(e).animationName),
    ).toBe("pulse");
    await fake(page, (f) => f.releaseOpenAi());
    await page.waitForSelector(".status-badge--success");
    expect(await page.locator(".status-badge").innerText()).toContain("Texte remplacé.");
    expect(await fake(page, (f) => f.state.pasted)).toEqual(["Bonjour, tout le monde."]);
    // The success returns to idle by itself a few seconds later.
    await page.waitForSelector(".status-badge--idle", { timeout: 10_000 });
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });

  it("works from the keyboard alone: navigation, choosing a MIAM, focus rings", async () => {
    const page = await openPage(session, server.origin);
    // The quick bar comes first in the tab order, then the navigation.
    await page.keyboard.press("Tab");
    const first = await page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    expect(first).toBe("Le Teckos");
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement as Element);
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
    });
    expect(ring).toBe("solid 2px rgb(232, 97, 77)");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    expect(await page.locator(".miam-card__name").innerText()).toBe("Le Costard");
    await shot(page, "flow-keyboard-focus-light-fr");

    await navItem(page, "MIAMs").focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector(".miams-view");
    // Space on a card's main area selects it, the gallery stays.
    await page.locator(".gallery-card__main", { hasText: "The Brit" }).focus();
    await page.keyboard.press("Space");
    await page.waitForSelector(".gallery-card--active .gallery-card__name >> text=The Brit");
    expect(await page.locator(".quick-miam-bar__btn--active").getAttribute("aria-label")).toBe(
      "The Brit",
    );
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: Fake }).__fake.saved["miam-store.json"]?.activeMiamId ===
        "brit",
    );
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });

  it("creates a MIAM with the editor and activates it", async () => {
    const page = await openPage(session, server.origin, {
      stores: { "settings-store.json": settingsStore("light", "en") },
    });
    await navItem(page, "Create").click();
    await page.getByRole("button", { name: "Save" }).click();
    expect(await page.getByText("Name is required.").isVisible()).toBe(true);
    await page.getByLabel("Name").fill("Le Poète");
    await page
      .getByRole("textbox", { name: "What they do for you" })
      .fill("Réécris en alexandrins.");
    await page.getByRole("button", { name: "Appearance" }).click();
    await page.getByRole("tab", { name: "Illustration" }).click();
    await page.getByPlaceholder("Filter by name…").fill("wizard");
    await page.getByRole("button", { name: "The wizard" }).click();
    expect(await page.locator(".miam-preview__name").innerText()).toBe("Le Poète");
    expect(await page.locator(".miam-preview img").getAttribute("src")).toMatch(/witch-.*\.png$/);
    await page.getByRole("button", { name: "Save" }).click();
    await page.waitForSelector(".miams-view__grid--custom");
    expect(await page.locator(".gallery-card--active .gallery-card__name").innerText()).toBe(
      "Le Poète",
    );
    const stored = await fake(page, (f) => f.saved["miam-store.json"]);
    expect((stored?.customMiams as { name: string }[] | undefined)?.map((m) => m.name)).toEqual([
      "Le Poète",
    ]);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });

  it("saves a key, switches to dark and to English at once", async () => {
    const page = await openPage(session, server.origin);
    await navItem(page, "Réglages").click();
    await page.getByLabel("Clé API").fill("sk-proj-abcdef123456");
    expect(await page.getByLabel("Clé API").getAttribute("type")).toBe("password");
    expect(
      await page.getByLabel("Clé API").evaluate((e) => (e as HTMLInputElement).spellcheck),
    ).toBe(false);
    await page.getByRole("button", { name: "Enregistrer la clé" }).click();
    await page.getByText("Clé enregistrée.").waitFor();
    expect(await page.locator(".api-key-badge").innerText()).toBe("Clé enregistrée");
    expect(await fake(page, (f) => f.state.storedKey)).toBe("sk-proj-abcdef123456");
    // The key never shows on the page.
    expect(await page.content()).not.toContain("sk-proj-abcdef123456");

    await page.getByRole("radio", { name: "Sombre" }).check();
    await page.waitForFunction(() => document.documentElement.dataset.effectiveTheme === "dark");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(
      "rgb(28, 25, 23)",
    );
    await page.getByRole("radio", { name: "English" }).check();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    expect(await navItem(page, "Home").isVisible()).toBe(true);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });

  it("shows the gate without accessibility access, with the settings still reachable", async () => {
    for (const [theme, locale] of [
      ["light", "fr"],
      ["dark", "en"],
    ] as const) {
      const page = await openPage(session, server.origin, {
        trusted: false,
        stores: { "settings-store.json": settingsStore(theme, locale) },
      });
      await page.waitForSelector(".accessibility-gate");
      expect(await page.locator(".quick-miam-bar").count()).toBe(0);
      await shot(page, `gate-${theme}-${locale}`);
      await page.locator(".bottom-nav__item").nth(3).click();
      await page.waitForSelector(".settings-view");
      expect(await page.locator(".accessibility-gate").count()).toBe(0);
      expect(problemsOf(page)).toEqual([]);
      await page.context().close();
    }
  });

  it("offers an update in the banner", async () => {
    for (const [theme, locale] of [
      ["light", "fr"],
      ["dark", "en"],
    ] as const) {
      const page = await openPage(session, server.origin, {
        update: { version: "0.5.0", currentVersion: "0.4.1", date: null, body: null },
        installFails: true,
        stores: { "settings-store.json": settingsStore(theme, locale) },
      });
      await page.waitForSelector(".update-banner");
      await shot(page, `update-banner-${theme}-${locale}`);
      await page.locator(".update-banner__btn").click();
      await page.waitForSelector(".update-banner__error");
      await shot(page, `update-failed-${theme}-${locale}`);
      await page.locator(".update-banner__later").click();
      expect(await page.locator(".update-banner").count()).toBe(0);
      await page.context().close();
    }
  });

  it("with many MIAMs only the content scrolls and the quick bar scrolls sideways", async () => {
    const many = Array.from({ length: 20 }, (_, i) => ({
      ...customMiams[0],
      id: `custom-00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      name: `Perso ${i + 1}`,
    }));
    const page = await openPage(session, server.origin, {
      stores: { "miam-store.json": { activeMiamId: "teckos", customMiams: many } },
    });
    expect(await page.locator(".quick-miam-bar__btn").count()).toBe(26);
    const bar = await page
      .locator(".quick-miam-bar")
      .evaluate((e) => [e.scrollWidth, e.clientWidth]);
    expect(bar[0]).toBeGreaterThan(bar[1] as number);
    await navItem(page, "MIAMs").click();
    await page.locator(".app-shell__content").evaluate((e) => e.scrollTo(0, e.scrollHeight));
    const navBox = await page.locator(".bottom-nav").boundingBox();
    expect(Math.round((navBox?.y ?? 0) + (navBox?.height ?? 0))).toBe(620);
    expect(await page.evaluate(() => document.scrollingElement?.scrollTop)).toBe(0);
    await shot(page, "gallery-many-light-fr");
    await page.context().close();
  });
});
