import { invoke } from "../host/bridge";
import { type HttpTransport, hostTransport } from "../rewrite/openai";

/** OpenAI itself, or a server that speaks its chat-completions API (a local model, a gateway). */
export type ProviderId = "openai" | "compatible";

/** The API server in use, as the host holds it (the page cannot change it alone). */
export interface EndpointState {
  provider: ProviderId;
  /** The one origin requests may reach now. */
  origin: string;
  /** The compatible server's origin, remembered while OpenAI is in use. */
  compatibleOrigin: string | null;
  openaiOrigin: string;
}

export type BaseAddressProblem = "empty" | "malformed" | "insecure" | "path";

export type BaseAddress = { ok: true; origin: string } | { ok: false; problem: BaseAddressProblem };

function isLoopbackHost(hostname: string): boolean {
  return hostname === "localhost" || hostname === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(hostname);
}

/**
 * The origin of a typed base address: "http://localhost:11434/v1" and
 * "http://LOCALHOST:11434/" both give "http://localhost:11434" (servers'
 * documentation often names the /v1 prefix, which the client adds itself).
 * https for any host; plain http only towards this machine.
 */
export function normalizeBaseAddress(text: string): BaseAddress {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: false, problem: "empty" };
  if (!/^https?:\/\//i.test(trimmed)) return { ok: false, problem: "malformed" };
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { ok: false, problem: "malformed" };
  }
  if (url.username !== "" || url.password !== "" || url.hostname === "") {
    return { ok: false, problem: "malformed" };
  }
  if (url.search !== "" || url.hash !== "" || trimmed.includes("?") || trimmed.includes("#")) {
    return { ok: false, problem: "path" };
  }
  if (!["/", "/v1", "/v1/"].includes(url.pathname)) return { ok: false, problem: "path" };
  if (url.protocol === "http:" && !isLoopbackHost(url.hostname)) {
    return { ok: false, problem: "insecure" };
  }
  return { ok: true, origin: url.origin };
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

/** The host's answer to `endpoint.get`, checked; anything odd reads as OpenAI. */
export function endpointStateFrom(raw: unknown, openaiOrigin: string): EndpointState {
  const source = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const openai = textOr(source.openaiOrigin, openaiOrigin);
  const compatibleOrigin =
    typeof source.compatibleOrigin === "string" && source.compatibleOrigin !== ""
      ? source.compatibleOrigin
      : null;
  if (source.provider === "compatible" && typeof source.origin === "string" && source.origin) {
    return {
      provider: "compatible",
      origin: source.origin,
      compatibleOrigin,
      openaiOrigin: openai,
    };
  }
  return { provider: "openai", origin: openai, compatibleOrigin, openaiOrigin: openai };
}

export const defaultEndpoint: EndpointState = Object.freeze({
  provider: "openai",
  origin: __QUILLET_OPENAI_BASE_URL__.replace(/\/+$/, ""),
  compatibleOrigin: null,
  openaiOrigin: __QUILLET_OPENAI_BASE_URL__.replace(/\/+$/, ""),
}) as EndpointState;

/** The API server in use; OpenAI when the host cannot say. */
export async function loadEndpoint(): Promise<EndpointState> {
  try {
    return endpointStateFrom(await invoke("endpoint.get"), defaultEndpoint.openaiOrigin);
  } catch {
    return defaultEndpoint;
  }
}

/**
 * Asks the host to send requests elsewhere. The host shows its own dialog
 * naming the origin; only the user's yes changes anything, and the page is
 * then loaded again. Resolves with whether the server changed; rejects with
 * the host's words when it refuses the address.
 */
export async function requestEndpoint(provider: ProviderId, baseUrl?: string): Promise<boolean> {
  const answer = await invoke(
    "endpoint.set",
    provider === "compatible" ? { provider, baseUrl: baseUrl ?? "" } : { provider },
  );
  return (
    answer !== null &&
    typeof answer === "object" &&
    (answer as Record<string, unknown>).changed === true
  );
}

/** The model ids of a `GET /v1/models` answer, sorted, without repeats. */
export function modelIdsOf(body: unknown): string[] {
  if (body === null || typeof body !== "object") return [];
  const data = (body as Record<string, unknown>).data;
  if (!Array.isArray(data)) return [];
  const ids = new Set<string>();
  for (const entry of data) {
    if (entry === null || typeof entry !== "object") continue;
    const id = (entry as Record<string, unknown>).id;
    if (typeof id === "string" && id.trim() !== "" && id.length <= 200) ids.add(id.trim());
    if (ids.size >= 200) break;
  }
  return [...ids].sort((a, b) => a.localeCompare(b));
}

/** Milliseconds the model list may take: only suggestions hang on it. */
export const MODEL_LIST_TIMEOUT_MS = 5000;

/**
 * The models the server in use offers (`GET /v1/models`), for suggestions
 * only: [] when it does not answer, or answers anything but a model list.
 */
export async function fetchModelIds(
  origin: string,
  key: string | null,
  transport: HttpTransport = hostTransport,
): Promise<string[]> {
  const controller = new AbortController();
  const headers: [string, string][] = key ? [["Authorization", `Bearer ${key}`]] : [];
  try {
    const response = await transport.send(
      { method: "GET", url: `${origin}/v1/models`, headers, body: "" },
      controller.signal,
      MODEL_LIST_TIMEOUT_MS,
    );
    if (response.status < 200 || response.status > 299) {
      response.cancel();
      return [];
    }
    return modelIdsOf(JSON.parse(await response.readBody()));
  } catch {
    controller.abort();
    return [];
  }
}
