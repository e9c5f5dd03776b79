// Callbacks given to page.evaluate run in the page, hence the DOM types here.
/// <reference lib="dom" />
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeHostOptions } from "../views/test-support/fakeHost";
import { customMiams, settingsStore } from "./fixtures";
import {
  DEFAULT_SIZE,
  launch,
  MINIMUM_SIZE,
  openPage,
  problemsOf,
  type Session,
  type StaticServer,
  serveDist,
  shot,
  type WindowSize,
} from "./harness";

// The window at its default size and at its minimum, as a new user meets it.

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

type Theme = "light" | "dark";
type Locale = "fr" | "en";

const sizes = [
  ["400x620", DEFAULT_SIZE],
  ["360x480", MINIMUM_SIZE],
] as const;
// Both themes and both languages, each size meeting each of them once.
const looks = sizes.flatMap(([label, size]) =>
  (
    [
      ["light", "fr"],
      ["dark", "en"],
    ] as const
  ).map(([theme, locale]) => [label, theme, locale, size] as const),
);

type Fake = {
  emit(event: string, payload: unknown): void;
  releaseOpenAi(): void;
  state: { pasted: string[]; storedKey: string | null };
  saved: Record<string, Record<string, unknown>>;
  callsOf(command: string): { command: string; args: unknown }[];
};

const fake = <T>(page: Page, read: (f: Fake) => T): Promise<T> =>
  page.evaluate(`(${read.toString()})(window.__fake)`) as Promise<T>;

const longNamed = customMiams[2];

function stores(theme: Theme, locale: Locale, activeMiamId = "teckos") {
  return {
    "settings-store.json": settingsStore(theme, locale),
    "miam-store.json": { activeMiamId, customMiams },
  };
}

function open(size: WindowSize, options: FakeHostOptions): Promise<Page> {
  return openPage(session, server.origin, options, size);
}

const nav = (page: Page, index: number) => page.locator(".bottom-nav__item").nth(index).click();

function rewrite(page: Page) {
  return fake(page, (f) => f.emit("rewrite-request", { text: "Bonjour", startedAtMs: Date.now() }));
}

interface Box {
  top: number;
  bottom: number;
}

const box = (page: Page, selector: string): Promise<Box> =>
  page
    .locator(selector)
    .first()
    .evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom };
    });

function expectInside(inner: Box, outer: Box) {
  expect(inner.top).toBeGreaterThanOrEqual(outer.top - 0.5);
  expect(inner.bottom).toBeLessThanOrEqual(outer.bottom + 0.5);
}

/** Elements inside `root` (text areas aside) that scroll on their own. */
function innerScrollers(page: Page, root: string): Promise<string[]> {
  return page.locator(root).evaluate((scroller) =>
    Array.from(scroller.querySelectorAll("*"))
      .filter((e) => {
        if (e instanceof HTMLTextAreaElement) return false;
        const style = getComputedStyle(e);
        const scrolls = /auto|scroll/.test(style.overflowY);
        return scrolls && e.scrollHeight > e.clientHeight + 1;
      })
      .map((e) => e.className),
  );
}

describe("the editor gives the form the room", () => {
  it.each(looks)("at %s in %s / %s", async (label, theme, locale, size) => {
    const page = await open(size, {
      stores: stores(theme, locale),
      storedKey: "sk-test-1234567890",
      openai: {
        mode: "hold",
        text: "Une réponse du modèle assez longue pour tenir plusieurs lignes, et même un peu plus que cela encore.",
      },
    });
    await nav(page, 2);
    await page.waitForSelector(".miam-editor");
    const form = () => box(page, ".miam-editor__scroll");
    const free = async () => {
      const b = await form();
      return b.bottom - b.top;
    };
    // Most of the window's height is the scrolling form.
    expect((await free()) / size.height).toBeGreaterThan(0.5);

    // Save on a blank MIAM: the first error is in view, not under the footer.
    await page.locator(".miam-editor__save-btn").click();
    await page.waitForSelector(".miam-editor__error");
    expectInside(await box(page, "#miam-editor-name-error"), await form());
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("miam-editor-name");
    const before = await free();
    expect(before / size.height).toBeGreaterThan(0.45);

    // The avatar grid grows with the form instead of scrolling inside it.
    await page.locator(".miam-editor__appearance .accordion__trigger").click();
    await page.locator(".avatar-picker__tab").first().click();
    expect(await innerScrollers(page, ".miam-editor__scroll")).toEqual([]);

    // A trial from the keyboard: the button keeps the focus, the result shows in the form.
    await page.locator(".miam-editor__test-input").fill("Bonjour à tous, on se voit demain.");
    await page.locator(".miam-editor__test-btn").focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector(".miam-editor__test-btn[aria-disabled='true']");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe(
      "miam-editor__test-btn",
    );
    await fake(page, (f) => f.releaseOpenAi());
    await page.waitForSelector(".miam-editor__test-result");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe(
      "miam-editor__test-btn",
    );
    expect(await free()).toBeCloseTo(before, 0);
    const result = await box(page, ".miam-editor__test-result");
    const view = await form();
    expect(result.top).toBeLessThan(view.bottom);
    expect(await innerScrollers(page, ".miam-editor__scroll")).toEqual([]);
    await shot(page, `window-editor-trial-${label}-${theme}-${locale}`);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });
});

describe("the home status is always in the window", () => {
  it.each(looks)("at %s in %s / %s", async (label, theme, locale, size) => {
    const page = await open(size, {
      stores: stores(theme, locale, longNamed?.id),
      storedKey: "sk-test-1234567890",
      update: { version: "1.12.0-beta.3", currentVersion: "0.4.1", date: null, body: null },
      installFails: true,
      openai: {
        mode: 400,
        errorMessage: "The model `gpt-9` does not exist or you do not have access to it.",
      },
    });
    // The failed-update banner, the longest name, an error with a detail.
    await page.locator(".update-banner__btn").click();
    await page.waitForSelector(".update-banner__error");
    await rewrite(page);
    await page.waitForSelector(".status-badge--error");
    const content = await box(page, ".app-shell__content");
    expectInside(await box(page, ".status-badge__line"), content);
    expectInside(await box(page, ".status-badge__error"), content);
    expect(content.bottom).toBeLessThanOrEqual(size.height);
    // The cut name keeps its full text as a tooltip.
    expect(await page.locator(".miam-card__name").getAttribute("title")).toBe(longNamed?.name);
    await shot(page, `window-home-error-${label}-${theme}-${locale}`);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });
});

describe("a keyring that cannot be read", () => {
  it.each(sizes)("at %s keeps the settings and the MIAMs", async (_label, size) => {
    const page = await open(size, {
      stores: stores("dark", "en", customMiams[0]?.id),
      failing: ["credentials.get_api_key"],
    });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    expect(await page.locator(".miam-card__name").innerText()).toBe(customMiams[0]?.name);
    expect(await page.locator(".bottom-nav__label").first().innerText()).toBe("Home");
    await nav(page, 3);
    expect(await page.locator(".api-key-badge").innerText()).toBe("Key unreadable");
    await page.getByLabel("Model", { exact: true }).selectOption("gpt-4.1");
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: Fake }).__fake.saved["settings-store.json"]?.openaiModel ===
        "gpt-4.1",
    );
    const saved = await fake(page, (f) => f.saved["settings-store.json"]);
    expect(saved).toMatchObject({ theme: "dark", locale: "en" });
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });
});

describe("a rewrite in flight", () => {
  it.each(looks)(
    "at %s in %s / %s shows in every view and Escape calls it off",
    async (label, theme, locale, size) => {
      const page = await open(size, {
        stores: stores(theme, locale),
        storedKey: "sk-test-1234567890",
        openai: { mode: "hold", text: "Jamais collé." },
      });
      await rewrite(page);
      await page.waitForSelector(".status-badge--processing .status-badge__cancel");
      expectInside(
        await box(page, ".status-badge__cancel"),
        await box(page, ".app-shell__content"),
      );
      // The title follows the status from an effect, after the paint.
      await page.waitForFunction((title) => document.title === title, "● quillet");
      await nav(page, 1);
      expect(
        await page.locator(".bottom-nav__busy").evaluate((e) => getComputedStyle(e).animationName),
      ).toBe("pulse");
      await shot(page, `window-busy-gallery-${label}-${theme}-${locale}`);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".bottom-nav__busy", { state: "detached" });
      await page.waitForFunction((title) => document.title === title, "quillet");
      await fake(page, (f) => f.releaseOpenAi());
      await page.waitForFunction(
        () => (window as unknown as { __fake: Fake }).__fake.callsOf("http.cancel").length === 1,
      );
      expect(await fake(page, (f) => f.state.pasted)).toEqual([]);
      await nav(page, 0);
      await page.waitForSelector(".status-badge--idle");

      // Again, called off from the badge's button this time.
      await rewrite(page);
      await page.locator(".status-badge__cancel").click();
      await page.waitForSelector(".status-badge--idle");
      expect(await fake(page, (f) => f.state.pasted)).toEqual([]);
      expect(problemsOf(page)).toEqual([]);
      await page.context().close();
    },
  );
});

describe("from the keyboard", () => {
  it.each(sizes)(
    "at %s: the delete question, the avatar tabs, the unsaved-changes question",
    async (label, size) => {
      const page = await open(size, { stores: stores("light", "en") });
      const focused = () =>
        page.evaluate(() => {
          const e = document.activeElement;
          return e?.getAttribute("aria-label") ?? e?.textContent ?? "";
        });
      await nav(page, 1);
      await page.getByRole("button", { name: `Delete ${customMiams[0]?.name}` }).focus();
      await page.keyboard.press("Enter");
      await page.waitForSelector(".miams-view__confirm");
      expect(await focused()).toBe("Cancel");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".miams-view__confirm", { state: "detached" });
      expect(await focused()).toBe(`Delete ${customMiams[0]?.name}`);

      await page.getByRole("button", { name: `Edit ${customMiams[0]?.name}` }).focus();
      await page.keyboard.press("Enter");
      await page.locator(".miam-editor__appearance .accordion__trigger").focus();
      await page.keyboard.press("Enter");
      // The MIAM shows an emoji: its tab is the one in the tab order.
      await page.keyboard.press("Tab");
      expect(await focused()).toBe("Emoji");
      await page.keyboard.press("ArrowLeft");
      await page.waitForFunction(() => document.activeElement?.textContent === "Illustration");
      expect(await page.getByRole("tabpanel", { name: "Illustration" }).isVisible()).toBe(true);
      await shot(page, `window-keyboard-tabs-${label}`);

      await page.locator("#miam-editor-name").fill("Renamed");
      await page.getByRole("button", { name: "← MIAMs" }).focus();
      await page.keyboard.press("Enter");
      await page.waitForSelector(".discard-dialog");
      expect(await focused()).toBe("Keep editing");
      await shot(page, `window-discard-${label}`);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".discard-dialog", { state: "detached" });
      expect(await page.locator("#miam-editor-name").inputValue()).toBe("Renamed");
      await page.getByRole("button", { name: "← MIAMs" }).click();
      await page.getByRole("button", { name: "Discard" }).click();
      await page.waitForSelector(".miams-view");
      expect(problemsOf(page)).toEqual([]);
      await page.context().close();
    },
  );
});

describe("details", () => {
  it.each(sizes)(
    "at %s: the quick bar shows the active MIAM, gallery names keep their full text",
    async (label, size) => {
      const page = await open(size, { stores: stores("light", "fr", longNamed?.id) });
      const bar = await page.locator(".quick-miam-bar").evaluate((e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, right: r.right };
      });
      const active = await page.locator(".quick-miam-bar__btn--active").evaluate((e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, right: r.right };
      });
      expect(active.left).toBeGreaterThanOrEqual(bar.left);
      expect(active.right).toBeLessThanOrEqual(bar.right);
      await nav(page, 1);
      const name = page.locator(".gallery-card__name", { hasText: "Capitaine" });
      expect(await name.getAttribute("title")).toBe(longNamed?.name);
      // The name really is cut on screen.
      expect(await name.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
      await shot(page, `window-gallery-${label}`);
      await page.context().close();
    },
  );

  it.each(sizes)(
    "at %s: the update banner keeps the version whole and shows the download",
    async (label, size) => {
      const page = await open(size, {
        stores: stores("dark", "fr"),
        update: { version: "1.12.0-beta.3", currentVersion: "0.4.1", date: null, body: null },
        latencyMs: 400,
      });
      await page.waitForSelector(".update-banner");
      expect(
        await page.locator(".update-banner__version").evaluate((e) => e.getClientRects().length),
      ).toBe(1);
      await page.locator(".update-banner__btn").click();
      await page.waitForSelector(".update-banner__progress");
      await fake(page, (f) =>
        f.emit("updater-progress", { downloaded: 3_145_728, total: 7_340_032 }),
      );
      await page.waitForSelector(".update-banner__meter");
      expect(await page.locator(".update-banner__progress").innerText()).toContain("42\u00a0%");
      await shot(page, `window-update-progress-${label}`);
      await page.context().close();
    },
  );

  it("a dark-theme user sees no light frame while the settings load", async () => {
    const page = await open(MINIMUM_SIZE, { stores: stores("dark", "en"), latencyMs: 600 });
    await page.waitForSelector(".bottom-nav");
    // Next start: the loading screen is already dark.
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.waitForSelector(".app-shell__loading");
    const loading = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      background: getComputedStyle(document.body).backgroundColor,
    }));
    expect(loading).toEqual({ theme: "dark", background: "rgb(28, 25, 23)" });
    await page.context().close();
  });

  it("an English user's window shows English from its first drawn view, never French or a key", async () => {
    const page = await open(MINIMUM_SIZE, { stores: stores("dark", "en"), latencyMs: 200 });
    await page.waitForSelector(".bottom-nav");
    // Next start, as if the language had never been remembered: every text the
    // page draws is recorded from the first one on.
    await page.addInitScript(() => {
      localStorage.removeItem("quillet-locale");
      const texts: string[] = [];
      (window as unknown as { __texts: string[] }).__texts = texts;
      new MutationObserver(() => texts.push(document.body?.textContent ?? "")).observe(document, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.reload();
    await page.waitForSelector(".bottom-nav");
    const texts = await page.evaluate(() => (window as unknown as { __texts: string[] }).__texts);
    const views = texts.filter((text) => text.trim() !== "" && text.trim() !== "Chargement…");
    expect(views.length).toBeGreaterThan(0);
    for (const text of views) {
      expect(text).toContain("Home");
      expect(text).not.toMatch(/Accueil|Réglages|\bnav\.|\bhome\./);
    }
    await page.context().close();
  });

  it("on Linux the unsigned-build note names no other system's warning", async () => {
    const page = await open(DEFAULT_SIZE, { stores: stores("light", "en") });
    await nav(page, 3);
    const note = await page.locator(".settings-about__note").innerText();
    expect(note).toContain("On Linux");
    expect(note).not.toMatch(/Gatekeeper|Smart App Control|SmartScreen/);
    await page.context().close();
  });
});

describe("every view at both sizes", () => {
  it.each(looks)("at %s in %s / %s", async (label, theme, locale, size) => {
    const tag = `${label}-${theme}-${locale}`;
    const page = await open(size, {
      stores: stores(theme, locale, customMiams[0]?.id),
      storedKey: "sk-test-1234567890",
      update: { version: "1.12.0", currentVersion: "0.4.1", date: null, body: null },
    });
    await shot(page, `tour-home-${tag}`);
    await page.locator(".update-banner__later").click();
    await nav(page, 1);
    await shot(page, `tour-gallery-${tag}`);
    await nav(page, 2);
    await shot(page, `tour-editor-${tag}`);
    await page.locator(".miam-editor__appearance .accordion__trigger").click();
    await shot(page, `tour-editor-appearance-${tag}`);
    // Nothing was changed in the editor, so leaving it asks nothing.
    await nav(page, 3);
    await page.waitForSelector(".settings-view");
    await shot(page, `tour-settings-${tag}`);
    await page.locator(".app-shell__content").evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await shot(page, `tour-settings-lower-${tag}`);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();

    const gated = await open(size, { stores: stores(theme, locale), trusted: false });
    await gated.waitForSelector(".accessibility-gate");
    await shot(gated, `tour-gate-${tag}`);
    await gated.context().close();
  });
});
