import { describe, expect, it } from "vitest";
import { defaultMiam } from "../miams/builtins";
import type { Miam } from "../miams/miam";
import { defaultSettings } from "../settings/settings";
import { type StartupReads, startupValuesFrom } from "./startup";

const pitch = { ...defaultMiam, id: "custom-1", name: "Le Pitch", builtin: false } as Miam;
const darkEnglish = { ...defaultSettings, theme: "dark", locale: "en" } as const;
const failed = { status: "rejected", reason: new Error("Secret Service indisponible") } as const;

const reads = (overrides: Partial<StartupReads>): StartupReads => ({
  miams: { status: "fulfilled", value: { activeMiamId: "custom-1", customMiams: [pitch] } },
  settings: { status: "fulfilled", value: darkEnglish },
  storedKey: { status: "fulfilled", value: "sk-stored" },
  envKey: null,
  ...overrides,
});

describe("startupValuesFrom", () => {
  it("keeps the settings and the MIAMs when only the keyring fails, and marks the badge", () => {
    const values = startupValuesFrom(reads({ storedKey: failed, envKey: "sk-env" }));
    expect(values.settings).toMatchObject({
      theme: "dark",
      locale: "en",
      openaiApiKey: null,
      openaiKeyConfigured: false,
    });
    expect(values.activeMiam?.name).toBe("Le Pitch");
    expect(values.customMiams).toHaveLength(1);
    expect(values).toMatchObject({
      keyStatus: "unreadable",
      storedKeyPresent: false,
      envKeyPresent: true,
    });
  });

  it.each([
    ["a stored key", { value: "sk-stored" }, "stored", true],
    ["no stored key", { value: null }, "none", false],
  ])("with %s the badge and the settings follow it", (_, key, status, present) => {
    const values = startupValuesFrom(reads({ storedKey: { status: "fulfilled", ...key } }));
    expect(values.keyStatus).toBe(status);
    expect(values.storedKeyPresent).toBe(present);
    expect(values.settings?.openaiKeyConfigured).toBe(present);
    expect(values.settings?.openaiApiKey).toBe(key.value);
  });

  it("a failed settings file leaves the settings out but keeps the MIAMs and the key", () => {
    const values = startupValuesFrom(reads({ settings: failed }));
    expect(values.settings).toBeUndefined();
    expect(values.activeMiam?.id).toBe("custom-1");
    expect(values.keyStatus).toBe("stored");
  });

  it("a failed MIAM store leaves the MIAMs out but keeps the settings", () => {
    const values = startupValuesFrom(reads({ miams: failed }));
    expect(values.customMiams).toBeUndefined();
    expect(values.activeMiam).toBeUndefined();
    expect(values.settings?.theme).toBe("dark");
  });
});
