import {
  type CaptureErrorPayload,
  invoke,
  listen,
  type RewriteRequestPayload,
  type Unsubscribe,
} from "../host/bridge";
import type { Miam } from "../miams/miam";
import { composePrompt, type MiamProfile, toMiamProfile } from "../miams/prompt";
import { getApiKey } from "../settings/apiKey";
import { DEFAULT_OPENAI_MODEL } from "../settings/settings";
import {
  activeProvider,
  activeProviderId,
  isCancelled,
  isProviderError,
  type Provider,
  providerInfo,
  whenCancelled,
} from "./openai";

export type { CaptureErrorPayload, RewriteRequestPayload };

export type RewriteStatus = "idle" | "processing" | "success" | "error";

export interface RewriteState {
  status: RewriteStatus;
  messageKey: string | null;
  messageDetail: string | null;
  providerErrorCode: string | null;
  lastLatencyMs: number | null;
}

export interface MiamTrialState {
  status: RewriteStatus;
  result: string | null;
  messageKey: string | null;
  messageDetail: string | null;
  providerErrorCode: string | null;
}

export const initialRewriteState: RewriteState = Object.freeze({
  status: "idle",
  messageKey: null,
  messageDetail: null,
  providerErrorCode: null,
  lastLatencyMs: null,
});

export const initialMiamTrialState: MiamTrialState = Object.freeze({
  status: "idle",
  result: null,
  messageKey: null,
  messageDetail: null,
  providerErrorCode: null,
});

export const rewriteMessageKeys = {
  busy: "errors.rewrite.busy",
  emptyText: "errors.rewrite.empty_text",
  noSelection: "errors.rewrite.no_selection",
  apiKeyMissing: "errors.rewrite.api_key_missing",
  pasteFailed: "errors.rewrite.paste_failed",
  windowChanged: "errors.rewrite.window_changed",
  elevatedWindow: "errors.rewrite.elevated_window",
  consoleWindow: "errors.rewrite.console_window",
  initFailed: "errors.rewrite.init_failed",
  success: "home.successMessage",
} as const;

export const miamTrialMessageKeys = {
  emptyText: "errors.miamTest.empty_text",
  busy: "errors.miamTest.busy",
} as const;

/** Delay after a success before the status goes back to idle. */
export const RETURN_TO_IDLE_MS = 4000;

export interface RewriteDependencies {
  getActivePersona: () => MiamProfile;
  getOpenAiModel: () => string;
  getApiKey: () => Promise<string | null>;
  provider: Provider;
  replaceSelection: (text: string) => Promise<void>;
  /** False for a server that needs no key (a local model): none is then asked for. */
  keyRequired?: () => boolean;
}

export interface MiamTrialDependencies {
  keyRequired?: () => boolean;
  getApiKey?: () => Promise<string | null>;
  getOpenAiModel?: () => string;
  provider?: Provider;
}

export interface RewriteServiceOptions {
  onState: (state: RewriteState) => void;
  getActivePersona: () => MiamProfile;
  getOpenAiModel: () => string;
}

export interface RewriteServiceSubscriptions {
  unlistenRewriteRequest: Unsubscribe;
  unlistenCaptureError: Unsubscribe;
}

// Page-wide: one rewrite at a time, and a counter that voids stale returns to idle.
let rewriteBusy = false;
let rewriteCounter = 0;
let trialBusy = false;
// The rewrite in flight, so the user can call it off.
let inFlight: AbortController | null = null;

/**
 * Calls off the rewrite in flight: its request is dropped, nothing is pasted
 * and the status returns to idle. False when no rewrite is in flight.
 */
export function cancelRewrite(): boolean {
  if (!inFlight) return false;
  inFlight.abort();
  return true;
}

export function isRewriteBusy(): boolean {
  return rewriteBusy;
}

export function isTrialBusy(): boolean {
  return trialBusy;
}

/** Milliseconds since `startedAtMs`, never negative. */
export function elapsedSince(startedAtMs: number): number {
  const elapsed = Date.now() - startedAtMs;
  return Number.isFinite(elapsed) && elapsed > 0 ? Math.round(elapsed) : 0;
}

function errorState(messageKey: string, startedAtMs: number): RewriteState {
  return {
    status: "error",
    messageKey,
    messageDetail: null,
    providerErrorCode: null,
    lastLatencyMs: elapsedSince(startedAtMs),
  };
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The message fields of a failed provider call. */
function failureFields(error: unknown): {
  messageKey: string;
  messageDetail: string | null;
  providerErrorCode: string;
} {
  if (isProviderError(error)) {
    return {
      messageKey: `errors.openai.${error.code}`,
      messageDetail: error.code === "openai_error" ? error.message : null,
      providerErrorCode: error.code,
    };
  }
  return {
    messageKey: "errors.openai.openai_error",
    messageDetail: failureText(error),
    providerErrorCode: "openai_error",
  };
}

function scheduleReturnToIdle(onState: (state: RewriteState) => void, startedAtMs: number) {
  rewriteCounter += 1;
  const scheduled = rewriteCounter;
  setTimeout(() => {
    if (rewriteCounter !== scheduled) return;
    onState({ ...initialRewriteState, lastLatencyMs: elapsedSince(startedAtMs) });
  }, RETURN_TO_IDLE_MS);
}

/** Runs one rewrite. Never throws: every outcome is published through `onState`. */
export async function handleRewriteRequest(
  payload: RewriteRequestPayload,
  onState: (state: RewriteState) => void,
  dependencies: RewriteDependencies,
): Promise<void> {
  const start = Number(payload.startedAtMs);
  if (rewriteBusy) {
    onState(errorState(rewriteMessageKeys.busy, start));
    return;
  }
  const text = typeof payload.text === "string" ? payload.text.trim() : "";
  if (text === "") {
    onState(errorState(rewriteMessageKeys.emptyText, start));
    return;
  }
  rewriteBusy = true;
  rewriteCounter += 1;
  try {
    let key: string | null;
    try {
      key = await dependencies.getApiKey();
    } catch {
      // The key storage could not be read: no usable key.
      key = null;
    }
    const keyRequired = dependencies.keyRequired?.() ?? true;
    if (keyRequired && (key === null || key.trim() === "")) {
      onState(errorState(rewriteMessageKeys.apiKeyMissing, start));
      return;
    }
    onState({ ...initialRewriteState, status: "processing" });

    let rewritten: string;
    const controller = new AbortController();
    inFlight = controller;
    try {
      const pair = composePrompt(text, dependencies.getActivePersona());
      // Whatever the provider does with the signal, a cancel ends the wait at once.
      rewritten = await Promise.race([
        dependencies.provider.transform(
          { system: pair.system, user: pair.user, model: dependencies.getOpenAiModel() },
          key ?? "",
          controller.signal,
        ),
        whenCancelled(controller.signal),
      ]);
    } catch (error) {
      if (controller.signal.aborted || isCancelled(error)) {
        onState({ ...initialRewriteState, lastLatencyMs: elapsedSince(start) });
        return;
      }
      onState({ status: "error", ...failureFields(error), lastLatencyMs: elapsedSince(start) });
      return;
    } finally {
      inFlight = null;
    }

    try {
      await dependencies.replaceSelection(rewritten);
    } catch (error) {
      onState(errorState(pasteFailureKey(error), start));
      return;
    }
    onState({
      status: "success",
      messageKey: rewriteMessageKeys.success,
      messageDetail: null,
      providerErrorCode: null,
      lastLatencyMs: elapsedSince(start),
    });
    scheduleReturnToIdle(onState, start);
  } finally {
    rewriteBusy = false;
  }
}

/** The host's answer when the focus left the window the text came from. */
export const WINDOW_CHANGED_HOST_ERROR =
  "Le texte réécrit est dans le presse-papiers : la fenêtre a changé.";

export function pasteFailureKey(error: unknown): string {
  return error instanceof Error && error.message === WINDOW_CHANGED_HOST_ERROR
    ? rewriteMessageKeys.windowChanged
    : rewriteMessageKeys.pasteFailed;
}

/** The host's capture messages for windows its keys cannot serve. */
export const ELEVATED_WINDOW_HOST_ERROR =
  "Fenêtre d'administrateur : quillet ne peut pas y envoyer de touches.";
export const CONSOLE_WINDOW_HOST_ERROR =
  "Console : Ctrl+C y interromprait la commande en cours, rien n'a été copié.";

export function captureFailureKey(message: string): string {
  if (message === ELEVATED_WINDOW_HOST_ERROR) return rewriteMessageKeys.elevatedWindow;
  if (message === CONSOLE_WINDOW_HOST_ERROR) return rewriteMessageKeys.consoleWindow;
  return rewriteMessageKeys.noSelection;
}

/** Publishes the capture failure; the busy flag and the counter stay as they are. */
export function handleCaptureError(
  payload: CaptureErrorPayload,
  onState: (state: RewriteState) => void,
): void {
  onState(errorState(captureFailureKey(payload.message), Number(payload.startedAtMs)));
}

export async function replaceSelection(text: string): Promise<void> {
  await invoke("replace_selection", { text });
}

/**
 * Subscribes to the host's two events, then publishes the initial state.
 * Rejects when a subscription fails (none is left behind).
 */
export async function startRewriteService(
  options: RewriteServiceOptions,
): Promise<RewriteServiceSubscriptions> {
  const dependencies: RewriteDependencies = {
    getActivePersona: options.getActivePersona,
    getOpenAiModel: options.getOpenAiModel,
    getApiKey,
    provider: activeProvider,
    replaceSelection,
    keyRequired: () => providerInfo[activeProviderId()].keyRequired,
  };
  const [request, captureError] = await Promise.allSettled([
    listen("rewrite-request", (payload) => {
      void handleRewriteRequest(payload, options.onState, dependencies);
    }),
    listen("rewrite-capture-error", (payload) => handleCaptureError(payload, options.onState)),
  ]);
  if (request.status === "rejected" || captureError.status === "rejected") {
    if (request.status === "fulfilled") request.value();
    if (captureError.status === "fulfilled") captureError.value();
    throw request.status === "rejected"
      ? request.reason
      : (captureError as PromiseRejectedResult).reason;
  }
  options.onState(initialRewriteState);
  return { unlistenRewriteRequest: request.value, unlistenCaptureError: captureError.value };
}

/** Runs a MIAM on a sample text; nothing is pasted. Never throws. */
export async function runMiamTrial(
  miam: Miam,
  sample: string,
  dependencies: MiamTrialDependencies = {},
): Promise<MiamTrialState> {
  const lookUpKey = dependencies.getApiKey ?? (async () => null);
  const getModel = dependencies.getOpenAiModel ?? (() => DEFAULT_OPENAI_MODEL);
  const provider = dependencies.provider ?? activeProvider;
  const keyRequired =
    dependencies.keyRequired?.() ??
    (dependencies.provider ? true : providerInfo[activeProviderId()].keyRequired);

  const text = sample.trim();
  if (text === "") {
    return {
      ...initialMiamTrialState,
      status: "error",
      messageKey: miamTrialMessageKeys.emptyText,
    };
  }
  if (trialBusy) {
    return { ...initialMiamTrialState, status: "error", messageKey: miamTrialMessageKeys.busy };
  }
  let key: string | null;
  try {
    key = await lookUpKey();
  } catch {
    key = null;
  }
  if (keyRequired && (key === null || key.trim() === "")) {
    return {
      ...initialMiamTrialState,
      status: "error",
      messageKey: rewriteMessageKeys.apiKeyMissing,
      providerErrorCode: "api_key_missing",
    };
  }
  // The lookup awaited: another trial may have started meanwhile.
  if (trialBusy) {
    return { ...initialMiamTrialState, status: "error", messageKey: miamTrialMessageKeys.busy };
  }
  trialBusy = true;
  try {
    const pair = composePrompt(text, toMiamProfile(miam));
    const result = await provider.transform(
      { system: pair.system, user: pair.user, model: getModel() },
      key ?? "",
    );
    return { ...initialMiamTrialState, status: "success", result };
  } catch (error) {
    return { status: "error", result: null, ...failureFields(error) };
  } finally {
    trialBusy = false;
  }
}
