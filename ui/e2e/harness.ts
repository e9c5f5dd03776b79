// Drives Debian's chromium over the built page, with a stand-in for the host
// injected before the page's own script runs.
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { type Browser, chromium, type Page } from "playwright-core";
import ts from "typescript";
import type { FakeHostOptions } from "../views/test-support/fakeHost";

const uiRoot = resolve(__dirname, "..");
const distDir = join(uiRoot, "dist");
export const resultsDir = join(uiRoot, "e2e-results");

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

// The same policy the host serves the page with: nothing from outside.
const policy = "default-src 'self'; connect-src 'self'";

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

export function serveDist(): Promise<StaticServer> {
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    if (path === "/favicon.ico") {
      // The browser asks for it on its own; the host's web view does not.
      response.writeHead(204);
      response.end();
      return;
    }
    const relative = normalize(path === "/" ? "/index.html" : path).replace(/^(\.\.[/\\])+/, "");
    const file = join(distDir, relative);
    try {
      if (!file.startsWith(distDir) || !statSync(file).isFile()) throw new Error("missing");
      response.writeHead(200, {
        "Content-Type": types[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": policy,
      });
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      done({
        origin: `http://127.0.0.1:${port}`,
        close: () => new Promise((closed) => server.close(() => closed())),
      });
    });
  });
}

let fakeHostScript: string | undefined;
export function fakeHostSource(): string {
  if (!fakeHostScript) {
    const source = readFileSync(join(uiRoot, "views/test-support/fakeHost.ts"), "utf8");
    fakeHostScript = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
    }).outputText;
  }
  return fakeHostScript;
}

export interface Session {
  browser: Browser;
  close(): Promise<void>;
}

export async function launch(): Promise<Session> {
  // playwright-core gives every launch a fresh, temporary --user-data-dir of its own.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
    },
  };
}

export interface WindowSize {
  width: number;
  height: number;
}

/** The window's default size and its minimum. */
export const DEFAULT_SIZE: WindowSize = { width: 400, height: 620 };
export const MINIMUM_SIZE: WindowSize = { width: 360, height: 480 };

/** A fresh page (400 × 620 unless told) with the stand-in host holding `options`. */
export async function openPage(
  session: Session,
  origin: string,
  options: FakeHostOptions = {},
  size: WindowSize = DEFAULT_SIZE,
): Promise<Page> {
  const context = await session.browser.newContext({
    viewport: size,
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  (page as Page & { problems: string[] }).problems = problems;
  await page.addInitScript(
    `(() => { const exports = {}; ${fakeHostSource()}
      window.__fake = exports.createFakeHost(${JSON.stringify(options)});
      window.__QUILLET__ = window.__fake.bridge; })();`,
  );
  await page.goto(`${origin}/`);
  await page.waitForSelector(".app-shell");
  return page;
}

export function problemsOf(page: Page): string[] {
  return (page as Page & { problems?: string[] }).problems ?? [];
}

export async function shot(page: Page, name: string): Promise<string> {
  mkdirSync(resultsDir, { recursive: true });
  const path = join(resultsDir, `${name}.png`);
  // Let transitions settle so the picture shows the final colours.
  await page.waitForTimeout(250);
  await page.screenshot({ path, animations: "disabled" });
  return path;
}
