import { invoke } from "../host/bridge";
import type { ProviderId } from "../settings/endpoint";
import { DEFAULT_OPENAI_MODEL } from "../settings/settings";

export type ProviderErrorCode =
  | "api_key_missing"
  | "timeout"
  | "network"
  | "unreadable_response"
  | "api_key_invalid"
  | "access_forbidden"
  | "endpoint_not_found"
  | "rate_limit"
  | "server_error"
  | "openai_error"
  | "empty_response"
  | "connection_refused"
  | "model_not_found"
  | "no_choices";

export const providerErrorCodes: readonly ProviderErrorCode[] = [
  "api_key_missing",
  "timeout",
  "network",
  "unreadable_response",
  "api_key_invalid",
  "access_forbidden",
  "endpoint_not_found",
  "rate_limit",
  "server_error",
  "openai_error",
  "empty_response",
  "connection_refused",
  "model_not_found",
  "no_choices",
];

export class ProviderError extends Error {
  readonly code: ProviderErrorCode;

  constructor(code: ProviderErrorCode, message?: string) {
    super(message && message !== "" ? message : code);
    this.name = "ProviderError";
    this.code = code;
  }
}

export function isProviderError(value: unknown): value is ProviderError {
  return value instanceof Error && value.name === "ProviderError" && "code" in value;
}

export interface TransformRequest {
  system: string;
  user: string;
  model?: string;
}

export interface Provider {
  /** Aborting `signal` drops the request and rejects with a `CancelledError`. */
  transform(request: TransformRequest, key: string, signal?: AbortSignal): Promise<string>;
}

/** The user cancelled the request; not a failure to report. */
export class CancelledError extends Error {
  constructor() {
    super("cancelled");
    this.name = "CancelledError";
  }
}

export function isCancelled(value: unknown): boolean {
  return value instanceof Error && value.name === "CancelledError";
}

/** Rejects with `CancelledError` as soon as `signal` aborts (never when it is absent). */
export function whenCancelled(signal: AbortSignal | undefined): Promise<never> {
  return new Promise((_, reject) => {
    if (!signal) return;
    if (signal.aborted) reject(new CancelledError());
    else signal.addEventListener("abort", () => reject(new CancelledError()), { once: true });
  });
}

/** Milliseconds allowed for connecting, sending and receiving the response head. */
export const REQUEST_TIMEOUT_MS = 20_000;
/** Milliseconds allowed for reading the body once the head has arrived. */
export const BODY_READ_TIMEOUT_MS = 20_000;

export function classifyHttpStatus(status: number): ProviderErrorCode {
  if (status === 401) return "api_key_invalid";
  if (status === 403) return "access_forbidden";
  if (status === 404) return "endpoint_not_found";
  if (status === 429) return "rate_limit";
  if (status >= 500) return "server_error";
  return "openai_error";
}

export interface HttpRequest {
  method: "POST" | "GET";
  url: string;
  headers: [string, string][];
  body: string;
}

/** A response whose head has arrived; the body is read on demand. */
export interface HttpResponse {
  status: number;
  readBody(): Promise<string>;
  /** Drops the request; harmless once the body has been read. */
  cancel(): void;
}

/**
 * Carries one request. `send` resolves when the response head has arrived and
 * rejects when the request fails before that: with an error named
 * "TimeoutError" when no head came within `headTimeoutMs`, with any other
 * error otherwise. Aborting `signal` cancels the request in flight (the
 * promise may then reject or never settle).
 */
export interface HttpTransport {
  send(request: HttpRequest, signal: AbortSignal, headTimeoutMs: number): Promise<HttpResponse>;
}

// The host's HTTP service words its time-out failures with this prefix.
const HOST_TIMEOUT_PREFIX = "Délai dépassé";
// …and a connection that nothing accepted (a local server not started) with this one.
export const HOST_CONNECT_PREFIX = "Connexion impossible";

function timeoutError(): Error {
  const error = new Error("head timeout");
  error.name = "TimeoutError";
  return error;
}

/** The host's HTTP service. The page opens no connection of its own. */
export const hostTransport: HttpTransport = {
  send(request, signal, headTimeoutMs) {
    const head = invoke("http.fetch", { ...request, timeoutMs: headTimeoutMs }).catch(
      (error: unknown) => {
        if (error instanceof Error && error.message.startsWith(HOST_TIMEOUT_PREFIX)) {
          throw timeoutError();
        }
        throw error;
      },
    );
    // The request id only comes with the head: a request aborted before it is
    // cancelled as soon as the host hands the id over.
    head.then(
      ({ rid }) => {
        if (signal.aborted) void invoke("http.cancel", { rid }).catch(() => {});
      },
      () => {},
    );
    return head.then(({ rid, status }) => ({
      status,
      readBody: () => invoke("http.read_body", { rid }),
      cancel: () => {
        void invoke("http.cancel", { rid }).catch(() => {});
      },
    }));
  },
};

/** Races `work` against a timer; on expiry runs `onExpire` and rejects. */
function withDeadline<T>(work: Promise<T>, ms: number, onExpire: () => void): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error("deadline"));
      onExpire();
    }, ms);
  });
  return Promise.race([work, deadline]).finally(() => clearTimeout(timer));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function errorMessageOf(body: unknown): string | undefined {
  if (!isRecord(body) || !isRecord(body.error)) return undefined;
  const message = body.error.message;
  return typeof message === "string" && message !== "" ? message : undefined;
}

function contentOf(body: unknown): string {
  if (!isRecord(body) || !Array.isArray(body.choices)) return "";
  const first: unknown = body.choices[0];
  if (!isRecord(first) || !isRecord(first.message)) return "";
  const content = first.message.content;
  return typeof content === "string" ? content.trim() : "";
}

/**
 * A compatible server's failures, which OpenAI's table words badly: a model
 * the server does not have (Ollama, LM Studio and llama.cpp say so with a 404
 * or a 400 naming the model), and a success whose body has no `choices`.
 * Undefined: the status decides as for OpenAI.
 */
export function compatibleErrorCode(status: number, body: unknown): ProviderErrorCode | undefined {
  if (status >= 200 && status <= 299) {
    return isRecord(body) && Array.isArray(body.choices) ? undefined : "no_choices";
  }
  if (status !== 404 && status !== 400) return undefined;
  const error = isRecord(body) ? body.error : undefined;
  const code = isRecord(error) ? error.code : undefined;
  const message = isRecord(error) ? error.message : typeof error === "string" ? error : undefined;
  if (code === "model_not_found") return "model_not_found";
  if (
    typeof message === "string" &&
    /\bmodel\b/i.test(message) &&
    /not (be )?found|does not exist|no such|unknown/i.test(message)
  ) {
    return "model_not_found";
  }
  return undefined;
}

/** The code of a request that failed before any response came. */
export function transportErrorCode(error: unknown, compatible: boolean): ProviderErrorCode {
  if (compatible && error instanceof Error && error.message.startsWith(HOST_CONNECT_PREFIX)) {
    return "connection_refused";
  }
  return "network";
}

export interface OpenAiClientOptions {
  transport?: HttpTransport;
  baseUrl?: string;
  /**
   * A compatible server rather than OpenAI: the key may be empty (no
   * Authorization header is sent then) and its own failures get their own codes.
   */
  compatible?: boolean;
}

/** The chat-completions client: one request, no retry, no state. */
export function createOpenAiProvider(options: OpenAiClientOptions = {}): Provider {
  const transport = options.transport ?? hostTransport;
  const baseUrl = (options.baseUrl ?? __QUILLET_OPENAI_BASE_URL__).replace(/\/+$/, "");
  const compatible = options.compatible === true;
  return {
    async transform(request, key, cancel) {
      const trimmedKey = key.trim();
      if (trimmedKey === "" && !compatible) throw new ProviderError("api_key_missing");
      if (compatible && (request.model ?? "").trim() === "") {
        throw new ProviderError("model_not_found");
      }
      const headers: [string, string][] = [["Content-Type", "application/json"]];
      if (trimmedKey !== "") headers.unshift(["Authorization", `Bearer ${trimmedKey}`]);

      const body = JSON.stringify({
        model: request.model ?? DEFAULT_OPENAI_MODEL,
        messages: [
          { role: "system", content: request.system },
          { role: "user", content: request.user },
        ],
        temperature: 0.3,
      });
      // Aborted by the deadline or by the caller; `cancel` tells the two apart.
      const controller = new AbortController();
      cancel?.addEventListener("abort", () => controller.abort(), { once: true });
      const cancelled = whenCancelled(cancel);
      cancelled.catch(() => {});
      let response: HttpResponse;
      try {
        const head = withDeadline(
          transport.send(
            {
              method: "POST",
              url: `${baseUrl}/v1/chat/completions`,
              headers,
              body,
            },
            controller.signal,
            REQUEST_TIMEOUT_MS,
          ),
          REQUEST_TIMEOUT_MS,
          () => controller.abort(),
        );
        response = await Promise.race([head, cancelled]);
      } catch (error) {
        if (cancel?.aborted) throw new CancelledError();
        const expired =
          controller.signal.aborted || (error instanceof Error && error.name === "TimeoutError");
        throw new ProviderError(expired ? "timeout" : transportErrorCode(error, compatible));
      }

      let text: string;
      let bodyExpired = false;
      try {
        const body = withDeadline(response.readBody(), BODY_READ_TIMEOUT_MS, () => {
          bodyExpired = true;
          response.cancel();
        });
        text = await Promise.race([body, cancelled]);
      } catch {
        if (cancel?.aborted) {
          response.cancel();
          throw new CancelledError();
        }
        throw new ProviderError(bodyExpired ? "timeout" : "unreadable_response");
      }
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        throw new ProviderError("unreadable_response");
      }

      const ownCode = compatible ? compatibleErrorCode(response.status, parsed) : undefined;
      if (ownCode) throw new ProviderError(ownCode, errorMessageOf(parsed));
      if (response.status < 200 || response.status > 299) {
        throw new ProviderError(classifyHttpStatus(response.status), errorMessageOf(parsed));
      }
      const content = contentOf(parsed);
      if (content === "") throw new ProviderError("empty_response");
      return content;
    },
  };
}

export type { ProviderId };

/** What the rest of the page needs to know of each provider. */
export interface ProviderInfo {
  id: ProviderId;
  /** Whether a rewrite without a key is refused before anything is sent. */
  keyRequired: boolean;
  /** Whether `OPENAI_API_KEY` may stand in for a stored key. */
  environmentKey: boolean;
  /** Whether the model is typed freely (with the server's suggestions) rather than chosen from the table. */
  freeModel: boolean;
}

export const providerInfo: Readonly<Record<ProviderId, ProviderInfo>> = {
  openai: { id: "openai", keyRequired: true, environmentKey: true, freeModel: false },
  compatible: { id: "compatible", keyRequired: false, environmentKey: false, freeModel: true },
};

export const providers: Readonly<Record<"openai", Provider>> = {
  openai: createOpenAiProvider(),
};

/**
 * The provider registered under `id`. A compatible server's client is bound to
 * `baseUrl`, the origin the host confirmed; OpenAI's always to the build's origin.
 */
export function getProvider(id: ProviderId = "openai", baseUrl?: string): Provider {
  if (id === "compatible") {
    return createOpenAiProvider({ baseUrl: baseUrl ?? "", compatible: true });
  }
  return providers.openai;
}

// The server in use for this page's life: the page is loaded again when it changes.
let active: { id: ProviderId; baseUrl: string | undefined } = { id: "openai", baseUrl: undefined };

/** Sets the server the rewrites and trials use (once, at start-up). */
export function setActiveProvider(id: ProviderId, baseUrl?: string): void {
  active = { id, baseUrl };
}

export function activeProviderId(): ProviderId {
  return active.id;
}

/** A provider that asks, at each call, for the server in use. */
export const activeProvider: Provider = {
  transform(request, key, signal) {
    return getProvider(active.id, active.baseUrl).transform(request, key, signal);
  },
};
