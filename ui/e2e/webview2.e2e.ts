// Callbacks given to page.evaluate run in the page, hence the DOM types here.
/// <reference lib="dom" />
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import ts from "typescript";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { settingsStore } from "./fixtures";
import {
  fakeHostSource,
  launch,
  problemsOf,
  type Session,
  type StaticServer,
  serveDist,
} from "./harness";

// The page's flows over WebView2's message path: the bridge script the
// Windows shell injects (src/bridge/bridge_script.js, filled in as
// bridge_script.cpp does), talking to a stand-in for the host's side of
// window.chrome.webview.

const repoRoot = resolve(__dirname, "../..");
const KEY = "wv2-test-key-0123456";

// The same substitution as bridge_script(key, BridgeTransport::WebView2).
function injectedBridgeScript(key: string): string {
  return readFileSync(join(repoRoot, "src/bridge/bridge_script.js"), "utf8")
    .replaceAll("@TRANSPORT@", JSON.stringify("webview2"))
    .replaceAll("@HANDLER@", JSON.stringify("quillet"))
    .replaceAll("@KEY@", JSON.stringify(key));
}

function standInSource(): string {
  const source = readFileSync(join(__dirname, "webview2Host.ts"), "utf8");
  return ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
  }).outputText;
}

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

type Host = {
  received: string[];
  sent: { kind: string; id?: number; error?: string; value?: string }[];
  emit(event: string, payload: unknown): void;
};
type Fake = {
  releaseOpenAi(): void;
  state: { pasted: string[]; storedKey: string | null };
  saved: Record<string, Record<string, unknown>>;
  callsOf(command: string): unknown[];
};

const inPage = <T>(page: Page, read: (fake: Fake, host: Host) => T): Promise<T> =>
  page.evaluate(`(${read.toString()})(window.__fake, window.__host)`) as Promise<T>;

async function openOverWebView2(options: Record<string, unknown> = {}): Promise<Page> {
  const context = await session.browser.newContext({
    viewport: { width: 400, height: 620 },
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  (page as Page & { problems: string[] }).problems = problems;
  // The host's side first, then the script the shell injects at document start.
  await page.addInitScript(
    `(() => { const exports = {}; ${fakeHostSource()} ${standInSource()}
      window.__fake = exports.createFakeHost(${JSON.stringify(options)});
      window.__host = exports.installWebView2Host(window.__fake.bridge, ${JSON.stringify(KEY)},
        ${JSON.stringify(server.origin)}); })();`,
  );
  await page.addInitScript(injectedBridgeScript(KEY));
  await page.goto(`${server.origin}/`);
  await page.waitForSelector(".app-shell");
  return page;
}

const navItem = (page: Page, label: string) =>
  page.getByRole("navigation").getByRole("button", { name: label });

describe("the page over WebView2's message channel", () => {
  it("saves the settings: every call carries the key and its own id", async () => {
    const page = await openOverWebView2();
    await navItem(page, "Réglages").click();
    await page.getByLabel("Clé API").fill("sk-proj-abcdef123456");
    await page.getByRole("button", { name: "Enregistrer la clé" }).click();
    await page.getByText("Clé enregistrée.").waitFor();
    await page.getByRole("radio", { name: "Sombre" }).check();
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: Fake }).__fake.saved["settings-store.json"]?.theme ===
        "dark",
    );
    expect(await inPage(page, (f) => f.state.storedKey)).toBe("sk-proj-abcdef123456");

    const received = (await inPage(page, (_f, h) => h.received)).map(
      (text) => JSON.parse(text) as { key: string; id: number; cmd: string },
    );
    expect(received.length).toBeGreaterThan(3);
    expect(received.every((m) => m.key === KEY)).toBe(true);
    expect(received.map((m) => m.id)).toEqual(received.map((_m, i) => i + 1));
    // Every call was answered, once, with the data as JSON text.
    const replies = (await inPage(page, (_f, h) => h.sent)).filter((m) => m.kind === "reply");
    expect(replies.map((m) => m.id).sort((a, b) => (a ?? 0) - (b ?? 0))).toEqual(
      received.map((m) => m.id),
    );
    // The API is fixed: the page cannot swap it for another.
    expect(
      await page.evaluate(() => {
        const w = window as unknown as { __QUILLET__: unknown };
        const before = w.__QUILLET__;
        try {
          w.__QUILLET__ = {};
        } catch {}
        return w.__QUILLET__ === before && Object.isFrozen(before);
      }),
    ).toBe(true);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });

  it("creates a MIAM with the editor", async () => {
    const page = await openOverWebView2({
      stores: { "settings-store.json": settingsStore("light", "en") },
    });
    await navItem(page, "Create").click();
    await page.getByLabel("Name").fill("Le Poète");
    await page
      .getByRole("textbox", { name: "What they do for you" })
      .fill("Réécris en alexandrins.");
    await page.getByRole("button", { name: "Save" }).click();
    await page.waitForSelector(".miams-view__grid--custom");
    const stored = await inPage(page, (f) => f.saved["miam-store.json"]);
    expect((stored?.customMiams as { name: string }[] | undefined)?.map((m) => m.name)).toEqual([
      "Le Poète",
    ]);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });

  it("answers a rewrite request sent as an event", async () => {
    const page = await openOverWebView2({
      storedKey: "sk-test-abcdef",
      openai: { mode: "hold", text: "Bonjour, tout le monde." },
    });
    await page.waitForSelector(".status-badge--idle");
    await inPage(page, (_f, h) =>
      h.emit("rewrite-request", { text: "salut tlm", startedAtMs: Date.now() }),
    );
    await page.waitForSelector(".status-badge--processing");
    await inPage(page, (f) => f.releaseOpenAi());
    await page.waitForSelector(".status-badge--success");
    expect(await inPage(page, (f) => f.state.pasted)).toEqual(["Bonjour, tout le monde."]);
    expect(problemsOf(page)).toEqual([]);
    await page.context().close();
  });

  it("rejects a refused command with the host's message, and the page goes on", async () => {
    const page = await openOverWebView2();
    const outcome = await page.evaluate(() =>
      (
        window as unknown as { __QUILLET__: { invoke(c: string, a?: unknown): Promise<unknown> } }
      ).__QUILLET__
        .invoke("fs.read_text_file", { path: "C:\\Windows\\win.ini" })
        .then(
          () => "resolved",
          (error: unknown) => (error instanceof Error ? `Error: ${error.message}` : "not an Error"),
        ),
    );
    expect(outcome).toBe("Error: Commande inconnue : fs.read_text_file");
    // Arguments that are not an object never reach a command.
    const badArgs = await page.evaluate(() =>
      (
        window as unknown as { __QUILLET__: { invoke(c: string, a?: unknown): Promise<unknown> } }
      ).__QUILLET__
        .invoke("replace_selection", "texte")
        .then(
          () => "resolved",
          (error: Error) => error.message,
        ),
    );
    expect(badArgs).toBe("invalid args for command replace_selection: expected an object");
    expect(await inPage(page, (f) => f.state.pasted)).toEqual([]);
    await navItem(page, "MIAMs").click();
    await page.waitForSelector(".miams-view");
    await page.context().close();
  });

  it("gives the API to the top document only, not to a frame of the page", async () => {
    const page = await openOverWebView2();
    const seen = await page.evaluate(
      () =>
        new Promise<[boolean, boolean]>((done) => {
          const frame = document.createElement("iframe");
          frame.src = "/theme-boot.js";
          frame.onload = () => {
            const inner = frame.contentWindow as unknown as { __QUILLET__?: unknown };
            done(["__QUILLET__" in window, inner.__QUILLET__ !== undefined]);
          };
          document.body.append(frame);
        }),
    );
    expect(seen).toEqual([true, false]);
    await page.context().close();
  });

  it("refuses a call with a wrong key, and drops one that has no id", async () => {
    const page = await openOverWebView2();
    const answer = await page.evaluate(
      ({ key }) =>
        new Promise<unknown>((done) => {
          const webview = (
            window as unknown as {
              chrome: {
                webview: {
                  postMessage(m: unknown): void;
                  addEventListener(t: string, l: (e: MessageEvent) => void): void;
                };
              };
            }
          ).chrome.webview;
          webview.addEventListener("message", (event) => {
            if (event.data?.id === 4242) done(event.data);
          });
          webview.postMessage({
            key: "not-the-key",
            id: 4242,
            cmd: "replace_selection",
            args: { text: "a" },
          });
          // The right key but no id: nothing to answer, nothing runs.
          webview.postMessage({ key, cmd: "replace_selection", args: { text: "b" } });
        }),
      { key: KEY },
    );
    expect(answer).toEqual({
      kind: "reply",
      id: 4242,
      error: "bridge call refused: invalid bridge key",
    });
    await page.waitForTimeout(200);
    expect(await inPage(page, (f) => f.state.pasted)).toEqual([]);
    expect(await inPage(page, (f) => f.callsOf("replace_selection").length)).toBe(0);
    await page.context().close();
  });
});
