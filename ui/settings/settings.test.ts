import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../host/fakeHost";
import {
  clearStoredApiKey,
  defaultSettings,
  loadSettings,
  modelLabel,
  normalizeSettings,
  openaiModels,
  resolveModel,
  SETTINGS_STORE_PATH,
  saveSettings,
  setStoredApiKey,
} from "./settings";

afterEach(removeFakeHost);

const defaults = {
  theme: "light",
  locale: "fr",
  launchAtStartup: false,
  selectAllBeforeRewrite: false,
  openaiModel: "gpt-4o-mini",
  openaiApiKey: null,
  openaiKeyConfigured: false,
  compatibleModel: "",
};

describe("normalizeSettings", () => {
  it.each([
    ["nothing", undefined, {}],
    ["null", null, {}],
    ["an array", [1, 2], {}],
    ["an empty object", {}, {}],
    ["theme Dark (case counts)", { theme: "Dark" }, { theme: "light" }],
    ["theme dark", { theme: "dark" }, { theme: "dark" }],
    ["locale de", { locale: "de" }, { locale: "fr" }],
    ["locale en", { locale: "en" }, { locale: "en" }],
    ["a text true is not a boolean", { launchAtStartup: "true" }, { launchAtStartup: false }],
    [
      "booleans kept",
      { launchAtStartup: true, selectAllBeforeRewrite: true },
      { launchAtStartup: true, selectAllBeforeRewrite: true },
    ],
    ["unknown model", { openaiModel: "gpt-3.5-turbo" }, { openaiModel: "gpt-4o-mini" }],
    ["known model", { openaiModel: "gpt-4.1" }, { openaiModel: "gpt-4.1" }],
    [
      "configured flag without a key",
      { openaiKeyConfigured: true },
      { openaiKeyConfigured: false },
    ],
    ["key of spaces", { openaiApiKey: "   " }, {}],
    [
      "key trimmed",
      { openaiApiKey: "  sk-abc  " },
      { openaiApiKey: "sk-abc", openaiKeyConfigured: true },
    ],
    ["key of another type", { openaiApiKey: 42 }, {}],
    [
      "mascot lists keep text entries",
      { favoriteMascotIds: ["pote", 3, "brit"], recentMascotIds: [] },
      { favoriteMascotIds: ["pote", "brit"], recentMascotIds: [] },
    ],
    ["mascot list not a list", { favoriteMascotIds: "pote" }, {}],
    // A compatible server's model is free text, as the server names it.
    ["server model kept", { compatibleModel: "llama3.2:3b" }, { compatibleModel: "llama3.2:3b" }],
    ["server model trimmed", { compatibleModel: "  qwen2.5  " }, { compatibleModel: "qwen2.5" }],
    ["server model of spaces", { compatibleModel: "   " }, {}],
    ["server model not a text", { compatibleModel: 7 }, {}],
    ["server model with a line break", { compatibleModel: "a\nb" }, {}],
    ["server model too long", { compatibleModel: "m".repeat(201) }, {}],
    [
      "server model of 200 characters",
      { compatibleModel: "m".repeat(200) },
      { compatibleModel: "m".repeat(200) },
    ],
    [
      "a server model leaves the OpenAI model alone",
      { compatibleModel: "mistral", openaiModel: "mistral" },
      { compatibleModel: "mistral" },
    ],
  ])("%s", (_label, raw, expected) => {
    expect(normalizeSettings(raw)).toStrictEqual({ ...defaults, ...expected });
  });

  it("gives the default record for an empty object", () => {
    expect(normalizeSettings({})).toStrictEqual({ ...defaultSettings });
  });

  it("does not change its argument", () => {
    const raw = { openaiApiKey: "  k  ", theme: "Dark" };
    normalizeSettings(raw);
    expect(raw).toEqual({ openaiApiKey: "  k  ", theme: "Dark" });
  });
});

describe("model table", () => {
  it("lists the four models in order", () => {
    expect(openaiModels).toEqual([
      { id: "gpt-4o-mini", label: "GPT-4o mini" },
      { id: "gpt-4o", label: "GPT-4o" },
      { id: "gpt-4.1-mini", label: "GPT-4.1 mini" },
      { id: "gpt-4.1", label: "GPT-4.1" },
    ]);
  });

  it.each([
    ["gpt-4.1", "GPT-4.1"],
    ["gpt-4o-mini", "GPT-4o mini"],
    ["o3-pro", "o3-pro"],
  ])("modelLabel(%s) is %s", (id, label) => {
    expect(modelLabel(id)).toBe(label);
  });

  it.each([
    ["gpt-4o", "gpt-4o"],
    ["GPT-4o", "gpt-4o-mini"],
    [" gpt-4o", "gpt-4o-mini"],
    [null, "gpt-4o-mini"],
  ])("resolveModel(%s) is %s", (id, resolved) => {
    expect(resolveModel(id)).toBe(resolved);
  });
});

describe("settings store", () => {
  it("reads a missing file as the defaults", async () => {
    installFakeHost();
    expect(await loadSettings()).toStrictEqual({ ...defaultSettings });
  });

  it("writes the eight members with the key as null, keeping unknown members", async () => {
    const host = installFakeHost({
      [SETTINGS_STORE_PATH]: { favoriteMascotIds: ["pote"], somethingElse: 1 },
    });
    const loaded = await loadSettings();
    await saveSettings({ ...loaded, theme: "dark", openaiApiKey: "sk-secret-1234" });
    await saveSettings({ ...loaded, locale: "en" });
    expect(host.disk.get(SETTINGS_STORE_PATH)).toStrictEqual({
      favoriteMascotIds: ["pote"],
      somethingElse: 1,
      theme: "light",
      locale: "en",
      launchAtStartup: false,
      selectAllBeforeRewrite: false,
      openaiModel: "gpt-4o-mini",
      openaiApiKey: null,
      openaiKeyConfigured: false,
      compatibleModel: "",
    });
  });

  it("records a configured key without writing it", async () => {
    const host = installFakeHost();
    await saveSettings({ ...defaultSettings, openaiApiKey: "sk-secret-1234" });
    const file = host.disk.get(SETTINGS_STORE_PATH);
    expect(file?.openaiApiKey).toBeNull();
    expect(file?.openaiKeyConfigured).toBe(true);
    expect(JSON.stringify(file)).not.toContain("sk-secret");
  });

  it("moves a key found in the file into the protected storage on the first load", async () => {
    const host = installFakeHost({
      [SETTINGS_STORE_PATH]: { openaiApiKey: "  sk-from-file-9876 ", theme: "dark" },
    });
    const settings = await loadSettings();
    expect(settings.openaiApiKey).toBe("sk-from-file-9876");
    expect(settings.openaiKeyConfigured).toBe(true);
    expect(settings.theme).toBe("dark");
    expect(host.credential).toBe("sk-from-file-9876");
    expect(host.disk.get(SETTINGS_STORE_PATH)?.openaiApiKey).toBeNull();
  });

  it("prefers the protected storage over a key in the file", async () => {
    const host = installFakeHost({ [SETTINGS_STORE_PATH]: { openaiApiKey: "sk-file" } });
    host.credential = "sk-protected";
    expect((await loadSettings()).openaiApiKey).toBe("sk-protected");
    expect(host.credential).toBe("sk-protected");
  });

  it("follows the stored key after set and clear", async () => {
    const host = installFakeHost();
    host.credential = "sk-new-key-0001";
    const set = await setStoredApiKey("sk-new-key-0001");
    expect(set.openaiApiKey).toBe("sk-new-key-0001");
    expect(host.disk.get(SETTINGS_STORE_PATH)?.openaiKeyConfigured).toBe(true);
    host.credential = null;
    const cleared = await clearStoredApiKey();
    expect(cleared.openaiApiKey).toBeNull();
    expect(cleared.openaiKeyConfigured).toBe(false);
    expect(host.disk.get(SETTINGS_STORE_PATH)?.openaiKeyConfigured).toBe(false);
  });

  it("lets a failing store reach the caller", async () => {
    const host = installFakeHost();
    host.override("store.save", () => {
      throw new Error("disque plein");
    });
    await expect(saveSettings(defaultSettings)).rejects.toThrow("disque plein");
  });
});
