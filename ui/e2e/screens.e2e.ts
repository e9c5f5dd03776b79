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
} from "./harness";

// Screenshots of every view, in both themes and both languages, into e2e-results/.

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

const combos = [
  ["light", "fr"],
  ["light", "en"],
  ["dark", "fr"],
  ["dark", "en"],
] as const;

function stores(theme: "light" | "dark", locale: "fr" | "en", withCustom = false) {
  return {
    "settings-store.json": settingsStore(theme, locale),
    "miam-store.json": withCustom
      ? { activeMiamId: customMiams[0]?.id, customMiams }
      : { activeMiamId: "teckos", customMiams: [] },
  };
}

async function open(options: FakeHostOptions, size = DEFAULT_SIZE): Promise<Page> {
  const page = await openPage(session, server.origin, options, size);
  return page;
}

const trigger = "/home/camille/Applications/quillet --trigger";
const desktops = {
  sway: {
    session: "wayland",
    desktop: "sway",
    shortcut: { available: true, mechanism: "liaison sway" },
    keys: { available: true, mechanism: "clavier virtuel Wayland" },
    clipboard: { available: true, mechanism: "data-control (wlr)" },
    triggerCommand: trigger,
  },
  gnome: {
    session: "wayland",
    desktop: "GNOME",
    shortcut: { available: true, mechanism: "portail GlobalShortcuts" },
    keys: {
      available: true,
      mechanism: "portail RemoteDesktop (autorisation demandée au lancement)",
    },
    clipboard: {
      available: false,
      mechanism:
        "ce bureau Wayland n'offre pas l'accès au presse-papiers en arrière-plan (ni data-control, ni portail Clipboard : le portail de ce système est trop ancien)",
    },
    triggerCommand: trigger,
  },
} as const;

async function nav(page: Page, index: number) {
  await page.locator(".bottom-nav__item").nth(index).click();
}

function emitRewrite(page: Page, text = "Bonjour à tous") {
  return page.evaluate((value) => {
    (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake.emit(
      "rewrite-request",
      { text: value, startedAtMs: Date.now() },
    );
  }, text);
}

describe.each(combos)("screens in %s / %s", (theme, locale) => {
  const tag = `${theme}-${locale}`;

  it("home: idle, processing, success, error", async () => {
    const page = await open({
      stores: stores(theme, locale),
      storedKey: "sk-test-1234567890",
      openai: { mode: "hold", text: "Hello everyone" },
    });
    await page.waitForSelector(".status-badge--idle");
    await shot(page, `home-idle-${tag}`);
    await emitRewrite(page);
    await page.waitForSelector(".status-badge--processing");
    await shot(page, `home-processing-${tag}`);
    await page.evaluate(() =>
      (window as unknown as { __fake: { releaseOpenAi(): void } }).__fake.releaseOpenAi(),
    );
    await page.waitForSelector(".status-badge--success");
    await shot(page, `home-success-${tag}`);
    await page.close();

    const failing = await open({
      stores: stores(theme, locale),
      storedKey: "sk-test-1234567890",
      openai: { mode: 400, errorMessage: "The model `gpt-9` does not exist" },
    });
    await failing.waitForSelector(".status-badge--idle");
    await emitRewrite(failing);
    await failing.waitForSelector(".status-badge--error");
    await shot(failing, `home-error-${tag}`);
    expect(problemsOf(failing)).toEqual([]);
    await failing.close();
  });

  it("home: a failed capture says why, and leads to Settings → Desktop where that helps", async () => {
    const page = await open({ stores: stores(theme, locale), desktop: desktops.gnome });
    await page.waitForSelector(".status-badge--idle");
    const cases = [
      ["no_selection", false],
      ["clipboard_not_text", false],
      ["permission_pending", true],
      ["clipboard_missing", true],
      ["permission_refused", true],
    ] as const;
    for (const [code, leadsToDesktop] of cases) {
      await page.evaluate((value) => {
        (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake.emit(
          "rewrite-capture-error",
          { message: "message de l'hôte", code: value, startedAtMs: Date.now() },
        );
      }, code);
      await page.waitForSelector(".status-badge--error");
      const text = await page.locator(".status-badge__error").textContent();
      expect(text, code).not.toBe("");
      expect(text, code).not.toContain("message de l'hôte");
      if (code !== "no_selection") {
        expect(text, code).not.toBe(
          locale === "fr" ? "Aucun texte sélectionné." : "No text selected.",
        );
      }
      expect(await page.locator(".status-badge__action").count(), code).toBe(
        leadsToDesktop ? 1 : 0,
      );
      await shot(page, `home-capture-${code}-${tag}`);
    }
    // The last one, a refused permission, offers the way to the desktop block.
    await page.locator(".status-badge__action").click();
    await page.locator(".settings-diagnostics").waitFor();
    // The desktop block's title is brought into view and takes the focus.
    await page.waitForFunction(() => document.activeElement?.id === "settings-diagnostics");
    const inView = await page
      .locator("#settings-diagnostics")
      .evaluate(
        (el) => el.getBoundingClientRect().top >= 0 && el.getBoundingClientRect().top < 200,
      );
    expect(inView).toBe(true);
    await shot(page, `home-capture-to-desktop-${tag}`);
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it("gallery: empty, with custom MIAMs, with the confirmation", async () => {
    const page = await open({ stores: stores(theme, locale) });
    await nav(page, 1);
    await page.waitForSelector(".miams-view__empty");
    await shot(page, `gallery-empty-${tag}`);
    await page.close();

    const full = await open({ stores: stores(theme, locale, true) });
    await nav(full, 1);
    await full.waitForSelector(".miams-view__grid--custom");
    await full.locator(".miams-view__grid--custom").scrollIntoViewIfNeeded();
    await shot(full, `gallery-custom-${tag}`);
    await full.locator(".gallery-card__action--danger").first().click();
    await full.waitForSelector(".miams-view__confirm");
    await full.locator(".miams-view__confirm").scrollIntoViewIfNeeded();
    await shot(full, `gallery-confirm-${tag}`);
    expect(problemsOf(full)).toEqual([]);
    await full.close();
  });

  it("editor: each avatar tab", async () => {
    const page = await open({
      stores: stores(theme, locale, true),
      storedKey: "sk-test-1234567890",
      openai: {
        mode: "success",
        text: "Ahoy à tout l'équipage, on se retrouve demain, moussaillons !",
      },
    });
    await nav(page, 1);
    // Edit the custom MIAM with a mascot, so the mascot tab opens first.
    await page
      .locator(".miams-view__grid--custom .gallery-card")
      .nth(2)
      .locator(".gallery-card__action")
      .first()
      .click();
    await page.waitForSelector(".miam-editor");
    await shot(page, `editor-top-${tag}`);
    await page.locator(".miam-editor__appearance .accordion__trigger").click();
    await page
      .locator(".avatar-picker__grid")
      .evaluate((el) => el.scrollIntoView({ block: "end" }));
    await shot(page, `editor-mascot-${tag}`);
    await page.locator(".avatar-picker__tab").nth(1).click();
    await shot(page, `editor-emoji-${tag}`);
    await page.locator(".avatar-picker__tab").nth(2).click();
    await page
      .locator(".miam-editor__identity")
      .evaluate((el) => el.scrollIntoView({ block: "end" }));
    await shot(page, `editor-none-${tag}`);
    // A trial with its result at the end of the form.
    await page.locator(".miam-editor__test-input").fill("Bonjour à tous, on se voit demain.");
    await page.locator(".miam-editor__test-btn").click();
    await page.waitForSelector(".miam-editor__test-result");
    await shot(page, `editor-trial-${tag}`);
    // The lower part: sections, examples, the trial result.
    await page.locator(".accordion__trigger").nth(4).click();
    await page.locator(".miam-editor__scroll").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await shot(page, `editor-sections-${tag}`);
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it("settings: without and with a stored key", async () => {
    const page = await open({ stores: stores(theme, locale), envKey: "sk-env-abcdef123456" });
    await nav(page, 3);
    await page.waitForSelector(".settings-view");
    await shot(page, `settings-nokey-${tag}`);
    await page.close();

    const keyed = await open({
      stores: stores(theme, locale),
      storedKey: "sk-stored-abcdef123456",
    });
    await nav(keyed, 3);
    await keyed.waitForSelector(".settings-key-actions");
    await shot(keyed, `settings-key-${tag}`);
    await keyed.locator(".settings-key-actions .settings-action-btn--secondary").click();
    await keyed.locator("#settings-api-key").fill("sk-proj-new-key-0000");
    await shot(keyed, `settings-replacing-${tag}`);
    await keyed.locator(".settings-key-actions .settings-action-btn").first().click();
    await keyed.waitForSelector(".settings-feedback--ok");
    await shot(keyed, `settings-saved-${tag}`);
    await keyed.locator(".settings-view__scroll").evaluate((el) => el.scrollIntoView(false));
    await keyed.locator(".app-shell__content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await shot(keyed, `settings-lower-${tag}`);
    expect(problemsOf(keyed)).toEqual([]);
    await keyed.close();
  });

  it("settings: the desktop block, all available and some missing, and at the minimum size", async () => {
    for (const [name, desktop] of Object.entries(desktops)) {
      for (const size of [DEFAULT_SIZE, MINIMUM_SIZE]) {
        const page = await open({ stores: stores(theme, locale), desktop }, size);
        await nav(page, 3);
        const block = page.locator(".settings-diagnostics");
        await block.waitFor();
        await page.locator("#settings-diagnostics").evaluate((el) => el.scrollIntoView());
        const lines = await page
          .locator(".settings-diagnostics__line")
          .evaluateAll((els) => els.map((el) => el.className.replace(/.*--/, "")));
        expect(lines).toEqual(
          name === "sway"
            ? ["available", "available", "available"]
            : ["available", "available", "missing"],
        );
        // Nothing sticks out sideways, even at 360 px.
        const overflow = await page
          .locator(".app-shell__content")
          .evaluate((el) => el.scrollWidth - el.clientWidth);
        expect(overflow).toBe(0);
        await shot(page, `settings-desktop-${name}-${size.width}-${tag}`);
        expect(problemsOf(page)).toEqual([]);
        await page.close();
      }
    }
  });
});
