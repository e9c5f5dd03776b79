import { cleanup, render, screen } from "@testing-library/preact";
import { resetStoreHandles } from "../../host/store";
import { App, forgetStartupLoad } from "../App";
import { preloadViews } from "../lazyViews";
import { createFakeHost, type FakeHost, type FakeHostOptions } from "./fakeHost";

export function installHost(options: FakeHostOptions = {}): FakeHost {
  const host = createFakeHost(options);
  window.__QUILLET__ = host.bridge;
  resetStoreHandles();
  forgetStartupLoad();
  localStorage.clear();
  return host;
}

/** Starts the whole shell over a stand-in host and waits for loading to end. */
export async function startApp(options: FakeHostOptions = {}): Promise<FakeHost> {
  const host = installHost(options);
  // The flows click from view to view at once; the views' own files are
  // fetched on first showing (views/lazy.test.tsx covers that wait).
  await preloadViews();
  render(<App />);
  await screen.findByRole("navigation");
  return host;
}

export function stopApp(): void {
  cleanup();
  delete window.__QUILLET__;
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-effective-theme");
}

export function settingsFile(overrides: Record<string, unknown> = {}) {
  return {
    "settings-store.json": {
      theme: "light",
      locale: "fr",
      launchAtStartup: false,
      selectAllBeforeRewrite: false,
      openaiModel: "gpt-4o-mini",
      openaiApiKey: null,
      openaiKeyConfigured: false,
      ...overrides,
    },
  };
}

export function customMiam(id: string, name: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    emoji: "🚀",
    visual: { kind: "emoji", emoji: "🚀" },
    name,
    description: "",
    promise: "",
    color: "#1E3A5F",
    mission: `Mission de ${name}`,
    personality: "",
    skills: [],
    rules: [],
    examples: [],
    builtin: false,
    ...extra,
  };
}
