import { invoke } from "../host/bridge";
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
  | "empty_response";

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
  method: "POST";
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

export interface OpenAiClientOptions {
  transport?: HttpTransport;
  baseUrl?: string;
}

/** The chat-completions client: one request, no retry, no state. */
export function createOpenAiProvider(options: OpenAiClientOptions = {}): Provider {
  const transport = options.transport ?? hostTransport;
  const baseUrl = (options.baseUrl ?? __QUILLET_OPENAI_BASE_URL__).replace(/\/+$/, "");
  return {
    async transform(request, key, cancel) {
      const trimmedKey = key.trim();
      if (trimmedKey === "") throw new ProviderError("api_key_missing");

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
              headers: [
                ["Authorization", `Bearer ${trimmedKey}`],
                ["Content-Type", "application/json"],
              ],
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
        throw new ProviderError(expired ? "timeout" : "network");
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

      if (response.status < 200 || response.status > 299) {
        throw new ProviderError(classifyHttpStatus(response.status), errorMessageOf(parsed));
      }
      const content = contentOf(parsed);
      if (content === "") throw new ProviderError("empty_response");
      return content;
    },
  };
}

export type ProviderId = "openai";

export const providers: Readonly<Record<ProviderId, Provider>> = {
  openai: createOpenAiProvider(),
};

export function getProvider(id: ProviderId = "openai"): Provider {
  return providers[id];
}
