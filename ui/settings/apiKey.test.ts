import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../host/fakeHost";
import { setActiveProvider } from "../rewrite/openai";
import {
  API_KEY_READBACK_MISMATCH,
  apiKeyStatusForError,
  deleteApiKey,
  describeApiKey,
  getApiKey,
  getApiKeySources,
  getEnvironmentApiKey,
  getStoredApiKey,
  type KeySaveError,
  keySaveMessageKey,
  pickApiKey,
  reconcileKeyFlags,
  saveAndVerifyApiKey,
} from "./apiKey";
import { defaultSettings, loadSettings, SETTINGS_STORE_PATH } from "./settings";

afterEach(() => {
  removeFakeHost();
  setActiveProvider("openai");
});

describe("pickApiKey", () => {
  it.each([
    ["sk-stored", "sk-env", { key: "sk-stored", source: "stored" }],
    ["   ", " sk-env ", { key: "sk-env", source: "environment" }],
    [null, "sk-env", { key: "sk-env", source: "environment" }],
    [" sk-stored ", null, { key: "sk-stored", source: "stored" }],
    ["", "  ", { key: null, source: "none" }],
    [null, null, { key: null, source: "none" }],
  ])("stored %j, environment %j", (stored, environment, expected) => {
    expect(pickApiKey(stored, environment)).toEqual(expected);
  });
});

describe("describeApiKey", () => {
  it.each([
    ["", { present: false, length: 0, prefix_hint: "", suffix_hint: "****" }],
    ["abcd", { present: true, length: 4, prefix_hint: "abc…", suffix_hint: "****" }],
    ["sk-proj-1234WXYZ", { present: true, length: 16, prefix_hint: "sk-…", suffix_hint: "WXYZ" }],
    [
      "  sk-abcdef  ",
      {
        present: true,
        length: 9,
        suffix_hint: "cdef",
        has_leading_whitespace: true,
        has_trailing_whitespace: true,
      },
    ],
    ["sk-ab\ncdef", { has_internal_newlines: true, length: 10 }],
    ["sk-ab\r\n", { has_internal_newlines: false, has_trailing_whitespace: true }],
  ])("%j", (text, expected) => {
    expect(describeApiKey(text)).toMatchObject({ ...expected, source: "stored" });
  });

  it("takes the source it is given", () => {
    expect(describeApiKey("sk-12345", "environment").source).toBe("environment");
  });

  it("never holds the key itself", () => {
    const key = "sk-proj-SECRETVALUE-0987";
    expect(JSON.stringify(describeApiKey(key))).not.toContain("SECRETVALUE");
  });
});

describe("key lookups through the host", () => {
  it("does not ask for the environment key when a key is stored", async () => {
    const host = installFakeHost();
    host.credential = " sk-stored ";
    host.envKey = "sk-env";
    expect(await getApiKey()).toBe("sk-stored");
    expect(host.calls.map((call) => call.command)).not.toContain("get_openai_env_key");
  });

  it("falls back to the environment key when the stored one is blank", async () => {
    const host = installFakeHost();
    host.credential = "   ";
    host.envKey = "  sk-env  ";
    expect(await getApiKey()).toBe("sk-env");
  });

  it("gives null without any key", async () => {
    installFakeHost();
    expect(await getApiKey()).toBeNull();
  });

  it("always asks the host in getApiKeySources", async () => {
    const host = installFakeHost();
    host.credential = "sk-stored";
    host.envKey = "sk-env";
    expect(await getApiKeySources()).toEqual({
      stored_present: true,
      environment_present: true,
      source: "stored",
    });
    expect(host.calls.map((call) => call.command)).toContain("get_openai_env_key");
  });

  it.each([
    ["a blank answer", () => "   "],
    [
      "a failing command",
      () => {
        throw new Error("boom");
      },
    ],
  ])("counts %s as no environment key", async (_label, handler) => {
    const host = installFakeHost();
    host.override("get_openai_env_key", handler);
    expect(await getEnvironmentApiKey()).toBeNull();
  });

  it("gives no environment key outside the host", async () => {
    removeFakeHost();
    expect(await getEnvironmentApiKey()).toBeNull();
  });

  // The start-up asks for the key while it still reads which server is in use:
  // the file's key is OpenAI's, moved for OpenAI only, once the server is known.
  it.each([
    ["OpenAI", "openai", "sk-file", "sk-file", null],
    ["another server", "compatible", null, null, "sk-file"],
  ] as const)(
    "with %s learnt after the host's answer, moves the file's key only when it is OpenAI's",
    async (_label, provider, expected, stored, leftInFile) => {
      const host = installFakeHost({ [SETTINGS_STORE_PATH]: { openaiApiKey: "sk-file" } });
      setActiveProvider("openai");
      let serverAnswered!: () => void;
      const serverKnown = new Promise<void>((resolve) => {
        serverAnswered = resolve;
      });
      const read = getStoredApiKey(serverKnown);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(host.calls.map((call) => call.command)).toEqual(["credentials.get_api_key"]);

      setActiveProvider(provider, "http://localhost:11434");
      serverAnswered();
      expect(await read).toBe(expected);
      expect(host.credential).toBe(stored);
      expect(host.disk.get(SETTINGS_STORE_PATH)?.openaiApiKey ?? null).toBe(leftInFile);
    },
  );

  it("reads no key from a file that holds none", async () => {
    installFakeHost({ [SETTINGS_STORE_PATH]: { openaiApiKey: null } });
    expect(await getStoredApiKey()).toBeNull();
  });
});

describe("saveAndVerifyApiKey", () => {
  it("stores the key trimmed and gives its diagnostics", async () => {
    const host = installFakeHost();
    const diagnostics = await saveAndVerifyApiKey("  sk-proj-abcd1234  ");
    expect(host.credential).toBe("sk-proj-abcd1234");
    expect(diagnostics).toMatchObject({
      present: true,
      length: 16,
      suffix_hint: "1234",
      has_leading_whitespace: false,
    });
    expect(host.disk.get(SETTINGS_STORE_PATH)).toMatchObject({
      openaiApiKey: null,
      openaiKeyConfigured: true,
    });
    expect((await loadSettings()).openaiApiKey).toBe("sk-proj-abcd1234");
  });

  it("stores a key with a line break inside", async () => {
    const host = installFakeHost();
    const diagnostics = await saveAndVerifyApiKey("sk-ab\ncdef");
    expect(host.credential).toBe("sk-ab\ncdef");
    expect(diagnostics.has_internal_newlines).toBe(true);
  });

  it("fails when the key reads back differently, leaving it stored", async () => {
    const host = installFakeHost();
    host.override("credentials.get_api_key", () => "sk-truncated");
    await expect(saveAndVerifyApiKey("sk-the-real-key-5678")).rejects.toThrow(
      API_KEY_READBACK_MISMATCH,
    );
    expect(API_KEY_READBACK_MISMATCH).toBe(
      "La clé relue après sauvegarde ne correspond pas à la saisie.",
    );
    expect(host.credential).toBe("sk-the-real-key-5678");
  });

  it("lets a storage failure reach the caller", async () => {
    const host = installFakeHost();
    host.override("credentials.set_api_key", () => {
      throw new Error("Impossible d'enregistrer la clé : trousseau verrouillé");
    });
    await expect(saveAndVerifyApiKey("sk-key-0001")).rejects.toThrow("trousseau verrouillé");
  });

  it("names the failed step, and never repeats the key in the host's words", async () => {
    const host = installFakeHost();
    host.override("credentials.get_api_key", () => {
      throw new Error("Lecture impossible de sk-key-0001 : bus fermé");
    });
    const error = await saveAndVerifyApiKey("sk-key-0001").catch((e: unknown) => e);
    expect(keySaveMessageKey(error)).toBe("settings.keyErrors.keyring_read");
    expect((error as KeySaveError).detail).toBe("Lecture impossible de … : bus fermé");
    expect(keySaveMessageKey(new Error("autre"))).toBe("settings.keyErrors.keyring_write");
  });
});

describe("deleteApiKey", () => {
  it("succeeds when no key is stored", async () => {
    const host = installFakeHost();
    await expect(deleteApiKey()).resolves.toBeUndefined();
    expect(host.credential).toBeNull();
    expect(host.disk.get(SETTINGS_STORE_PATH)?.openaiKeyConfigured).toBe(false);
  });

  it("removes a stored key", async () => {
    const host = installFakeHost();
    await saveAndVerifyApiKey("sk-key-0001");
    await deleteApiKey();
    expect(host.credential).toBeNull();
    expect((await loadSettings()).openaiKeyConfigured).toBe(false);
  });
});

describe("key status", () => {
  it.each([
    ["api_key_invalid", "rejected"],
    ["api_key_missing", "none"],
    ["network", undefined],
    ["rate_limit", undefined],
    ["openai_error", undefined],
  ])("apiKeyStatusForError(%s) is %s", (code, status) => {
    expect(apiKeyStatusForError(code)).toBe(status);
  });

  it("reconciles the flags with the sources", () => {
    expect(
      reconcileKeyFlags(
        { ...defaultSettings, openaiKeyConfigured: true },
        { stored_present: false, environment_present: true, source: "environment" },
      ),
    ).toEqual({ storedPresent: false, envPresent: true, openaiKeyConfigured: false });
  });
});
