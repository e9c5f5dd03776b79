import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../host/fakeHost";
import { builtinMiams, defaultMiam } from "../miams/builtins";
import { createBlankMiam, type Miam } from "../miams/miam";
import { toMiamProfile } from "../miams/prompt";
import { type Provider, ProviderError, type TransformRequest } from "./openai";
import {
  cancelRewrite,
  elapsedSince,
  handleRewriteRequest,
  initialMiamTrialState,
  initialRewriteState,
  isRewriteBusy,
  isTrialBusy,
  type RewriteDependencies,
  type RewriteState,
  runMiamTrial,
  startRewriteService,
} from "./rewrite";

const NOW = Date.UTC(2026, 0, 1, 12);

/** A provider whose answers the test settles by hand. */
function manualProvider() {
  const pending: {
    request: TransformRequest;
    key: string;
    resolve: (text: string) => void;
    reject: (error: unknown) => void;
  }[] = [];
  const provider: Provider = {
    transform: (request, key) =>
      new Promise<string>((resolve, reject) => pending.push({ request, key, resolve, reject })),
  };
  return { provider, pending };
}

function dependencies(overrides: Partial<RewriteDependencies> = {}) {
  const replaced: string[] = [];
  const deps: RewriteDependencies = {
    getActivePersona: () => toMiamProfile(defaultMiam),
    getOpenAiModel: () => "gpt-4.1",
    getApiKey: async () => "sk-key",
    provider: { transform: async () => "Texte réécrit" },
    replaceSelection: async (text) => {
      replaced.push(text);
    },
    ...overrides,
  };
  return { deps, replaced };
}

function recorder() {
  const states: RewriteState[] = [];
  return { states, onState: (state: RewriteState) => states.push(state) };
}

const error = (messageKey: string, lastLatencyMs: number, extra: Partial<RewriteState> = {}) => ({
  status: "error",
  messageKey,
  messageDetail: null,
  providerErrorCode: null,
  lastLatencyMs,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(async () => {
  // Let any pending return to idle run out so no state leaks between tests.
  await vi.runAllTimersAsync();
  vi.useRealTimers();
  removeFakeHost();
});

describe("elapsedSince", () => {
  it.each([
    [NOW - 1500, 1500],
    [NOW, 0],
    [NOW + 5000, 0],
  ])("from %i gives %i", (start, elapsed) => {
    expect(elapsedSince(start)).toBe(elapsed);
  });
});

describe("handleRewriteRequest", () => {
  it("composes, calls the provider, pastes and returns to idle after 4 s", async () => {
    const { states, onState } = recorder();
    const transform = vi.fn(async () => "Texte réécrit");
    const { deps, replaced } = dependencies({ provider: { transform } });
    await handleRewriteRequest({ text: "  Bonjour  ", startedAtMs: NOW - 200 }, onState, deps);
    expect(states).toEqual([
      { ...initialRewriteState, status: "processing" },
      {
        status: "success",
        messageKey: "home.successMessage",
        messageDetail: null,
        providerErrorCode: null,
        lastLatencyMs: 200,
      },
    ]);
    expect(transform).toHaveBeenCalledWith(
      {
        system: expect.stringContaining("Reformule clairement le contenu technique."),
        user: "--- Texte à transformer ---\nBonjour\n--- Fin du texte ---",
        model: "gpt-4.1",
      },
      "sk-key",
      expect.any(AbortSignal),
    );
    expect(replaced).toEqual(["Texte réécrit"]);
    expect(isRewriteBusy()).toBe(false);

    await vi.advanceTimersByTimeAsync(3999);
    expect(states).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(states.at(-1)).toEqual({ ...initialRewriteState, lastLatencyMs: 4200 });
  });

  it("refuses a blank text without taking the busy flag", async () => {
    const { states, onState } = recorder();
    const getApiKey = vi.fn(async () => "k");
    await handleRewriteRequest(
      { text: " \n\t ", startedAtMs: NOW - 10 },
      onState,
      dependencies({ getApiKey }).deps,
    );
    expect(states).toEqual([error("errors.rewrite.empty_text", 10)]);
    expect(isRewriteBusy()).toBe(false);
    expect(getApiKey).not.toHaveBeenCalled();
  });

  it.each([
    ["no key", async () => null],
    ["a blank key", async () => "   "],
    [
      "a failing key lookup",
      async () => {
        throw new Error("trousseau indisponible");
      },
    ],
  ])("reports a missing key for %s, without processing", async (_label, getApiKey) => {
    const { states, onState } = recorder();
    const transform = vi.fn();
    await handleRewriteRequest(
      { text: "Bonjour", startedAtMs: NOW - 5 },
      onState,
      dependencies({ getApiKey, provider: { transform } }).deps,
    );
    expect(states).toEqual([error("errors.rewrite.api_key_missing", 5)]);
    expect(transform).not.toHaveBeenCalled();
    expect(isRewriteBusy()).toBe(false);
  });

  it("answers a second request with busy while the first goes on", async () => {
    const { states, onState } = recorder();
    const { provider, pending } = manualProvider();
    const { deps, replaced } = dependencies({ provider });
    const first = handleRewriteRequest({ text: "Un", startedAtMs: NOW }, onState, deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(isRewriteBusy()).toBe(true);
    await handleRewriteRequest({ text: "Deux", startedAtMs: NOW }, onState, deps);
    expect(states.map((s) => s.messageKey ?? s.status)).toEqual([
      "processing",
      "errors.rewrite.busy",
    ]);
    expect(pending).toHaveLength(1);
    pending[0]?.resolve("Un réécrit");
    await first;
    expect(replaced).toEqual(["Un réécrit"]);
    expect(states.at(-1)?.status).toBe("success");
    expect(isRewriteBusy()).toBe(false);
  });

  it.each([
    [
      new ProviderError("api_key_invalid", "Incorrect API key"),
      "errors.openai.api_key_invalid",
      null,
      "api_key_invalid",
    ],
    [new ProviderError("rate_limit", "slow down"), "errors.openai.rate_limit", null, "rate_limit"],
    [
      new ProviderError("openai_error", "model not found"),
      "errors.openai.openai_error",
      "model not found",
      "openai_error",
    ],
    [
      new TypeError("undefined is not a function"),
      "errors.openai.openai_error",
      "undefined is not a function",
      "openai_error",
    ],
  ])("turns %s into its state", async (failure, messageKey, messageDetail, providerErrorCode) => {
    const { states, onState } = recorder();
    const { deps, replaced } = dependencies({
      provider: {
        transform: async () => {
          throw failure;
        },
      },
    });
    await handleRewriteRequest({ text: "Bonjour", startedAtMs: NOW - 30 }, onState, deps);
    expect(states.at(-1)).toEqual(error(messageKey, 30, { messageDetail, providerErrorCode }));
    expect(replaced).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(states.at(-1)?.status).toBe("error");
  });

  it.each([
    ["Impossible d'écrire dans le presse-papier : x", "errors.rewrite.paste_failed"],
    ["Impossible de simuler Ctrl+V : bloqué", "errors.rewrite.paste_failed"],
    [
      "Le texte réécrit est dans le presse-papiers : la fenêtre a changé.",
      "errors.rewrite.window_changed",
    ],
  ])("reports a failed paste (%s) and stays in error", async (hostError, messageKey) => {
    const { states, onState } = recorder();
    const { deps } = dependencies({
      replaceSelection: async () => {
        throw new Error(hostError);
      },
    });
    await handleRewriteRequest({ text: "Bonjour", startedAtMs: NOW }, onState, deps);
    expect(states.at(-1)).toEqual(error(messageKey, 0));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(states.at(-1)?.messageKey).toBe(messageKey);
  });

  it("gives a latency of 0 for a start later than the clock", async () => {
    const { states, onState } = recorder();
    await handleRewriteRequest(
      { text: "x", startedAtMs: NOW + 60_000 },
      onState,
      dependencies().deps,
    );
    expect(states.at(-1)?.lastLatencyMs).toBe(0);
  });

  it("a cancelled rewrite pastes nothing, returns to idle and frees the flag", async () => {
    const { onState, states } = recorder();
    let seen: AbortSignal | undefined;
    const provider: Provider = {
      transform: (_request, _key, signal) =>
        new Promise((resolve) => {
          seen = signal;
          // Answers anyway, late: the answer must not be pasted.
          signal?.addEventListener("abort", () => setTimeout(() => resolve("trop tard"), 0));
        }),
    };
    const { deps, replaced } = dependencies({ provider });
    expect(cancelRewrite()).toBe(false);
    const running = handleRewriteRequest(
      { text: "Bonjour", startedAtMs: Date.now() },
      onState,
      deps,
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)?.status).toBe("processing");
    expect(cancelRewrite()).toBe(true);
    await running;
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen?.aborted).toBe(true);
    expect(states.at(-1)).toMatchObject({ status: "idle", messageKey: null });
    expect(replaced).toEqual([]);
    expect(isRewriteBusy()).toBe(false);
    expect(cancelRewrite()).toBe(false);
  });

  it("lets a newer rewrite prevent the pending return to idle", async () => {
    const { states, onState } = recorder();
    const { provider, pending } = manualProvider();
    await handleRewriteRequest({ text: "Un", startedAtMs: NOW }, onState, dependencies().deps);
    await vi.advanceTimersByTimeAsync(2000);
    const second = handleRewriteRequest(
      { text: "Deux", startedAtMs: NOW + 2000 },
      onState,
      dependencies({ provider }).deps,
    );
    await vi.advanceTimersByTimeAsync(3000);
    expect(states.at(-1)?.status).toBe("processing");
    pending[0]?.reject(new ProviderError("network"));
    await second;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(states.at(-1)?.messageKey).toBe("errors.openai.network");
  });

  it.each([
    ["an empty-text error", "errors.rewrite.empty_text"],
    ["a capture error", "errors.rewrite.no_selection"],
  ])("replaces %s shown within the 4 s by idle", async (_label, messageKey) => {
    const host = installFakeHost();
    const { states, onState } = recorder();
    await startRewriteService({
      onState,
      getActivePersona: () => toMiamProfile(defaultMiam),
      getOpenAiModel: () => "gpt-4o-mini",
    });
    await handleRewriteRequest({ text: "Un", startedAtMs: NOW }, onState, dependencies().deps);
    await vi.advanceTimersByTimeAsync(1000);
    if (messageKey === "errors.rewrite.empty_text") {
      host.emit("rewrite-request", { text: "  ", startedAtMs: NOW + 1000 });
    } else {
      host.emit("rewrite-capture-error", { message: "x", startedAtMs: NOW + 1000 });
    }
    expect(states.at(-1)?.messageKey).toBe(messageKey);
    await vi.advanceTimersByTimeAsync(3000);
    expect(states.at(-1)).toEqual({ ...initialRewriteState, lastLatencyMs: 4000 });
  });
});

describe("startRewriteService", () => {
  const options = (onState: (s: RewriteState) => void) => ({
    onState,
    getActivePersona: () => toMiamProfile(builtinMiams[5] as Miam),
    getOpenAiModel: () => "gpt-4o",
  });

  it("subscribes, publishes the initial state and serves both events", async () => {
    const host = installFakeHost();
    host.credential = "sk-stored";
    host.override("http.fetch", () => {
      throw new Error("network down");
    });
    const { states, onState } = recorder();
    const subscriptions = await startRewriteService(options(onState));
    expect(states).toEqual([initialRewriteState]);

    host.emit("rewrite-capture-error", { message: "ignored", startedAtMs: NOW - 40 });
    expect(states.at(-1)).toEqual(error("errors.rewrite.no_selection", 40));
    // The windows the host's keys cannot serve have messages of their own.
    host.emit("rewrite-capture-error", {
      message: "Fenêtre d'administrateur : quillet ne peut pas y envoyer de touches.",
      startedAtMs: NOW - 40,
    });
    expect(states.at(-1)).toEqual(error("errors.rewrite.elevated_window", 40));
    host.emit("rewrite-capture-error", {
      message: "Console : Ctrl+C y interromprait la commande en cours, rien n'a été copié.",
      startedAtMs: NOW - 40,
    });
    expect(states.at(-1)).toEqual(error("errors.rewrite.console_window", 40));

    host.emit("rewrite-request", { text: "Salut", startedAtMs: NOW - 50 });
    await vi.waitFor(() => expect(states.at(-1)?.messageKey).toBe("errors.openai.network"));
    const fetch = host.calls.find((call) => call.command === "http.fetch");
    const body = JSON.parse(fetch?.args.body as string);
    expect(body.model).toBe("gpt-4o");
    expect(body.messages[0].content).toContain("Reformule en langage courant");
    expect(fetch?.args.headers).toContainEqual(["Authorization", "Bearer sk-stored"]);

    subscriptions.unlistenRewriteRequest();
    subscriptions.unlistenCaptureError();
    expect(host.listenerCount("rewrite-request")).toBe(0);
    expect(host.listenerCount("rewrite-capture-error")).toBe(0);
  });

  it("pastes through replace_selection with the text alone", async () => {
    const host = installFakeHost();
    host.credential = "sk-stored";
    host.override("http.fetch", () => ({
      rid: 1,
      status: 200,
      statusText: "",
      url: "",
      headers: [],
    }));
    host.override("http.read_body", () =>
      JSON.stringify({ choices: [{ message: { content: " Hi! " } }] }),
    );
    const { states, onState } = recorder();
    await startRewriteService(options(onState));
    host.emit("rewrite-request", { text: "Salut", startedAtMs: NOW });
    await vi.waitFor(() => expect(states.at(-1)?.status).toBe("success"));
    expect(host.calls.at(-1)).toEqual({ command: "replace_selection", args: { text: "Hi!" } });
  });

  it("fails without leaving a subscription when one cannot be made", async () => {
    const host = installFakeHost();
    const listen = host.bridge.listen;
    host.bridge.listen = (event, handler) => {
      if (event === "rewrite-capture-error") throw new Error("refused");
      return listen(event, handler);
    };
    const { states, onState } = recorder();
    await expect(startRewriteService(options(onState))).rejects.toThrow("refused");
    expect(states).toEqual([]);
    expect(host.listenerCount("rewrite-request")).toBe(0);
  });

  it("fails outside the host", async () => {
    const { onState } = recorder();
    await expect(startRewriteService(options(onState))).rejects.toThrow();
  });
});

describe("runMiamTrial", () => {
  const miam: Miam = { ...createBlankMiam(), name: "Essai", mission: "Reformule." };

  it("gives the empty-text error first, even without a key", async () => {
    expect(await runMiamTrial(miam, "   ")).toEqual({
      ...initialMiamTrialState,
      status: "error",
      messageKey: "errors.miamTest.empty_text",
    });
  });

  it("reports a missing key with its provider code by default", async () => {
    expect(await runMiamTrial(miam, "Bonjour")).toEqual({
      ...initialMiamTrialState,
      status: "error",
      messageKey: "errors.rewrite.api_key_missing",
      providerErrorCode: "api_key_missing",
    });
  });

  it("runs the MIAM with the model given and pastes nothing", async () => {
    const transform = vi.fn(async () => "Résultat");
    const state = await runMiamTrial(miam, "  Bonjour ", {
      getApiKey: async () => "sk",
      getOpenAiModel: () => "gpt-4.1-mini",
      provider: { transform },
    });
    expect(state).toEqual({ ...initialMiamTrialState, status: "success", result: "Résultat" });
    expect(transform).toHaveBeenCalledWith(
      expect.objectContaining({
        model: "gpt-4.1-mini",
        user: expect.stringContaining("\nBonjour\n"),
      }),
      "sk",
    );
  });

  it("uses gpt-4o-mini when no model is given", async () => {
    const transform = vi.fn(async () => "ok");
    await runMiamTrial(miam, "x", { getApiKey: async () => "sk", provider: { transform } });
    expect(transform).toHaveBeenCalledWith(expect.objectContaining({ model: "gpt-4o-mini" }), "sk");
  });

  it.each([
    [new ProviderError("timeout"), "errors.openai.timeout", null, "timeout"],
    [
      new ProviderError("openai_error", "bad request"),
      "errors.openai.openai_error",
      "bad request",
      "openai_error",
    ],
    [new Error("boom"), "errors.openai.openai_error", "boom", "openai_error"],
  ])("turns %s into its state", async (failure, messageKey, messageDetail, providerErrorCode) => {
    const state = await runMiamTrial(miam, "x", {
      getApiKey: async () => "sk",
      provider: {
        transform: async () => {
          throw failure;
        },
      },
    });
    expect(state).toEqual({
      status: "error",
      result: null,
      messageKey,
      messageDetail,
      providerErrorCode,
    });
    expect(isTrialBusy()).toBe(false);
  });

  it("refuses a second trial while one runs, apart from the rewrite flow", async () => {
    const { provider, pending } = manualProvider();
    const deps = { getApiKey: async () => "sk", provider };
    const first = runMiamTrial(miam, "Un", deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(isTrialBusy()).toBe(true);
    expect((await runMiamTrial(miam, "Deux", deps)).messageKey).toBe("errors.miamTest.busy");
    expect(isRewriteBusy()).toBe(false);
    pending[0]?.resolve("ok");
    expect((await first).status).toBe("success");
    expect(isTrialBusy()).toBe(false);
  });

  it("ends in an error when the key lookup fails", async () => {
    const state = await runMiamTrial(miam, "x", {
      getApiKey: async () => {
        throw new Error("trousseau");
      },
    });
    expect(state.status).toBe("error");
    expect(isTrialBusy()).toBe(false);
  });
});
