// Callbacks given to page.evaluate run in the page, hence the DOM types here.
/// <reference lib="dom" />
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeHostOptions } from "../views/test-support/fakeHost";
import { customMiams, settingsStore } from "./fixtures";
import {
  launch,
  MINIMUM_SIZE,
  openPage,
  problemsOf,
  type Session,
  type StaticServer,
  serveDist,
} from "./harness";

// An automated accessibility audit of every view and state, in both themes:
// no serious or critical finding.

const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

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

type Fake = { emit(event: string, payload: unknown): void; releaseOpenAi(): void };
const fake = (page: Page, run: (f: Fake) => void) =>
  page.evaluate(`(${run.toString()})(window.__fake)`);

interface Finding {
  id: string;
  impact: string;
  targets: string[];
}

/** Serious and critical findings of axe on the page as it stands. */
async function audit(page: Page): Promise<Finding[]> {
  // Evaluated through the debugger protocol, so the page's policy does not block it.
  await page.evaluate(axeSource);
  // Let colour transitions end, so contrast is measured on the final colours.
  await page.waitForTimeout(250);
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(ctx: Document): Promise<unknown> } }).axe;
    const result = (await axe.run(document)) as {
      violations: { id: string; impact: string; nodes: { target: string[] }[] }[];
    };
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({
        id: v.id,
        impact: v.impact,
        targets: v.nodes.map((n) => n.target.join(" ")),
      }));
  });
}

type Step = (page: Page) => Promise<unknown>;
const nav =
  (index: number): Step =>
  (page) =>
    page.locator(".bottom-nav__item").nth(index).click();
const click =
  (selector: string): Step =>
  (page) =>
    page.locator(selector).first().click();
const rewrite: Step = (page) =>
  fake(page, (f) => f.emit("rewrite-request", { text: "Bonjour", startedAtMs: Date.now() }));

const withCustom = (theme: "light" | "dark", locale: "fr" | "en") => ({
  "settings-store.json": settingsStore(theme, locale),
  "miam-store.json": { activeMiamId: customMiams[1]?.id, customMiams },
});

/** Each state: the host it starts from, and the steps that reach it. */
const states: [string, (theme: "light" | "dark") => FakeHostOptions, Step[]][] = [
  [
    "home, update banner, rewrite in flight",
    (theme) => ({
      stores: withCustom(theme, "fr"),
      storedKey: "sk-test-1234567890",
      update: { version: "1.12.0", currentVersion: "0.4.1", date: null, body: null },
      openai: { mode: "hold" },
    }),
    [rewrite, (page) => page.waitForSelector(".status-badge--processing")],
  ],
  [
    "home with an error, failed update",
    (theme) => ({
      stores: withCustom(theme, "en"),
      storedKey: "sk-test-1234567890",
      update: { version: "1.12.0", currentVersion: "0.4.1", date: null, body: null },
      installFails: true,
      openai: { mode: 401 },
    }),
    [
      click(".update-banner__btn"),
      (page) => page.waitForSelector(".update-banner__error"),
      rewrite,
      (page) => page.waitForSelector(".status-badge--error"),
    ],
  ],
  [
    "home after a success",
    (theme) => ({ stores: withCustom(theme, "fr"), storedKey: "sk-test-1234567890" }),
    [rewrite, (page) => page.waitForSelector(".status-badge--success")],
  ],
  [
    "gallery with the delete confirmation",
    (theme) => ({ stores: withCustom(theme, "fr") }),
    [nav(1), click(".gallery-card__action--danger")],
  ],
  [
    "editor with errors, the mascot tab and a trial result",
    (theme) => ({ stores: withCustom(theme, "en"), storedKey: "sk-test-1234567890" }),
    [
      nav(2),
      click(".miam-editor__save-btn"),
      click(".miam-editor__appearance .accordion__trigger"),
      click(".avatar-picker__tab"),
      (page) => page.locator(".miam-editor__test-input").fill("Bonjour"),
      click(".miam-editor__test-btn"),
      (page) => page.waitForSelector(".miam-editor__test-result"),
    ],
  ],
  [
    "editor of a custom MIAM: emoji tab, examples, unsaved-changes question",
    (theme) => ({ stores: withCustom(theme, "fr") }),
    [
      nav(1),
      click(".miams-view__grid--custom .gallery-card__action"),
      click(".miam-editor__appearance .accordion__trigger"),
      click(".avatar-picker__tab:nth-child(2)"),
      click(".accordion:nth-last-of-type(1) .accordion__trigger"),
      (page) => page.locator("#miam-editor-name").fill("Autre nom"),
      nav(0),
      (page) => page.waitForSelector(".discard-dialog"),
    ],
  ],
  [
    "editor: the initial tab",
    (theme) => ({ stores: withCustom(theme, "en") }),
    [
      nav(2),
      click(".miam-editor__appearance .accordion__trigger"),
      click(".avatar-picker__tab:nth-child(3)"),
    ],
  ],
  [
    "settings without a key, with the environment key and a failed save",
    (theme) => ({
      stores: withCustom(theme, "fr"),
      envKey: "sk-env-123456",
      failing: ["credentials.set_api_key"],
    }),
    [
      nav(3),
      (page) => page.locator("#settings-api-key").fill("sk-abcdef"),
      (page) => page.keyboard.press("Enter"),
      (page) => page.waitForSelector(".settings-feedback--error"),
    ],
  ],
  [
    "settings with a stored key, just saved",
    (theme) => ({ stores: withCustom(theme, "en"), storedKey: "sk-test-1234567890" }),
    [
      nav(3),
      click(".settings-key-actions .settings-action-btn--secondary"),
      (page) => page.locator("#settings-api-key").fill("sk-new-key-0000"),
      (page) => page.keyboard.press("Enter"),
      (page) => page.waitForSelector(".settings-feedback--ok"),
    ],
  ],
  [
    "accessibility gate",
    (theme) => ({ stores: withCustom(theme, "fr"), trusted: false }),
    [(page) => page.waitForSelector(".accessibility-gate")],
  ],
];

describe.each(["light", "dark"] as const)("accessibility audit in %s", (theme) => {
  it.each(states)("%s", async (_name, host, steps) => {
    const page = await openPage(session, server.origin, host(theme), MINIMUM_SIZE);
    for (const step of steps) await step(page);
    expect(await audit(page)).toEqual([]);
    expect(problemsOf(page)).toEqual([]);
    await fake(page, (f) => f.releaseOpenAi());
    await page.context().close();
  });
});
