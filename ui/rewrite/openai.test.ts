import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../host/fakeHost";
import {
  BODY_READ_TIMEOUT_MS,
  classifyHttpStatus,
  compatibleErrorCode,
  createOpenAiProvider,
  getProvider,
  type HttpRequest,
  type HttpResponse,
  type HttpTransport,
  hostTransport,
  isCancelled,
  isProviderError,
  ProviderError,
  providerInfo,
  REQUEST_TIMEOUT_MS,
  transportErrorCode,
} from "./openai";

interface Exchange {
  request?: HttpRequest;
  signal?: AbortSignal;
  cancelled: boolean;
}

/** Answers every request with the given status and body text. */
function answering(status: number, body: string) {
  const exchange: Exchange = { cancelled: false };
  const transport: HttpTransport = {
    async send(request, signal) {
      exchange.request = request;
      exchange.signal = signal;
      return { status, readBody: async () => body, cancel: () => (exchange.cancelled = true) };
    },
  };
  return { exchange, transport };
}

function completion(content: unknown) {
  return JSON.stringify({ choices: [{ message: { role: "assistant", content } }], usage: {} });
}

const request = { system: "SYS", user: "USR", model: "gpt-4o" };

async function failure(promise: Promise<unknown>): Promise<ProviderError> {
  try {
    await promise;
  } catch (error) {
    if (isProviderError(error)) return error;
    throw error;
  }
  throw new Error("expected a failure");
}

describe("request", () => {
  it("posts the chat-completions body with exactly its members in order", async () => {
    const { exchange, transport } = answering(200, completion("ok"));
    const provider = createOpenAiProvider({ transport, baseUrl: "https://api.example.test/" });
    await provider.transform(request, "  sk-key-1234  ");
    expect(exchange.request?.method).toBe("POST");
    expect(exchange.request?.url).toBe("https://api.example.test/v1/chat/completions");
    expect(exchange.request?.headers).toEqual([
      ["Authorization", "Bearer sk-key-1234"],
      ["Content-Type", "application/json"],
    ]);
    expect(exchange.request?.body).toBe(
      '{"model":"gpt-4o","messages":[{"role":"system","content":"SYS"},{"role":"user","content":"USR"}],"temperature":0.3}',
    );
  });

  it("sends the default model when the request has none", async () => {
    const { exchange, transport } = answering(200, completion("ok"));
    await createOpenAiProvider({ transport }).transform({ system: "S", user: "U" }, "k");
    expect(JSON.parse(exchange.request?.body ?? "{}").model).toBe("gpt-4o-mini");
  });

  it("uses the build's base address by default", async () => {
    const { exchange, transport } = answering(200, completion("ok"));
    await createOpenAiProvider({ transport }).transform(request, "k");
    expect(exchange.request?.url).toBe(`${__QUILLET_OPENAI_BASE_URL__}/v1/chat/completions`);
  });

  it("sends nothing with a blank key", async () => {
    const send = vi.fn();
    const error = await failure(
      createOpenAiProvider({ transport: { send } }).transform(request, " \t "),
    );
    expect(error.code).toBe("api_key_missing");
    expect(error.message).toBe("api_key_missing");
    expect(error.name).toBe("ProviderError");
    expect(send).not.toHaveBeenCalled();
  });
});

describe("answers", () => {
  it.each([
    [200, completion("  \n Bonjour le monde \n "), "Bonjour le monde"],
    [201, completion("ok"), "ok"],
  ])("status %i returns the trimmed content", async (status, body, text) => {
    const { transport } = answering(status, body);
    expect(await createOpenAiProvider({ transport }).transform(request, "k")).toBe(text);
  });

  const openAiError = (message: string) => JSON.stringify({ error: { message, type: "x" } });

  it.each([
    [
      401,
      openAiError("Incorrect API key provided"),
      "api_key_invalid",
      "Incorrect API key provided",
    ],
    [403, openAiError("Forbidden"), "access_forbidden", "Forbidden"],
    [
      404,
      openAiError("The model does not exist"),
      "endpoint_not_found",
      "The model does not exist",
    ],
    [429, openAiError("Rate limit reached"), "rate_limit", "Rate limit reached"],
    [500, openAiError("boom"), "server_error", "boom"],
    [503, "{}", "server_error", "server_error"],
    [400, openAiError("model not found"), "openai_error", "model not found"],
    [400, JSON.stringify({ detail: "x" }), "openai_error", "openai_error"],
    [400, JSON.stringify({ error: "flat" }), "openai_error", "openai_error"],
    [302, "{}", "openai_error", "openai_error"],
    [502, "<html><body>Bad gateway</body></html>", "unreadable_response", "unreadable_response"],
    [200, "not json", "unreadable_response", "unreadable_response"],
    [200, "", "unreadable_response", "unreadable_response"],
    [200, completion(" \n\t "), "empty_response", "empty_response"],
    [200, completion(null), "empty_response", "empty_response"],
    [200, completion(42), "empty_response", "empty_response"],
    [200, JSON.stringify({ choices: [] }), "empty_response", "empty_response"],
    [200, JSON.stringify([1, 2]), "empty_response", "empty_response"],
    [200, "null", "empty_response", "empty_response"],
  ])("status %i with %j fails with %s", async (status, body, code, message) => {
    const { transport } = answering(status, body);
    const error = await failure(createOpenAiProvider({ transport }).transform(request, "k"));
    expect(error).toBeInstanceOf(ProviderError);
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it("reports the transport's own head time-out as timeout", async () => {
    const seen: number[] = [];
    const transport: HttpTransport = {
      send: async (_request, _signal, headTimeoutMs) => {
        seen.push(headTimeoutMs);
        throw Object.assign(new Error("no head"), { name: "TimeoutError" });
      },
    };
    const error = await failure(createOpenAiProvider({ transport }).transform(request, "k"));
    expect(error.code).toBe("timeout");
    expect(seen).toEqual([REQUEST_TIMEOUT_MS]);
  });

  it("reports a failure before any response as network", async () => {
    const transport: HttpTransport = {
      send: async () => {
        throw new Error("Could not resolve host");
      },
    };
    const error = await failure(createOpenAiProvider({ transport }).transform(request, "k"));
    expect(error.code).toBe("network");
  });

  it("reports a failed body read as unreadable", async () => {
    const transport: HttpTransport = {
      send: async () => ({
        status: 200,
        readBody: async () => {
          throw new Error("connection reset");
        },
        cancel: () => {},
      }),
    };
    const error = await failure(createOpenAiProvider({ transport }).transform(request, "k"));
    expect(error.code).toBe("unreadable_response");
  });
});

describe("time limits", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("cancels a request whose head has not come within 20 s", async () => {
    let signal: AbortSignal | undefined;
    const transport: HttpTransport = {
      send: (_request, s) => {
        signal = s;
        return new Promise<HttpResponse>(() => {});
      },
    };
    const outcome = failure(createOpenAiProvider({ transport }).transform(request, "k"));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await outcome).code).toBe("timeout");
    expect(signal?.aborted).toBe(true);
  });

  it("gives timeout when the transport rejects because of the abort", async () => {
    const transport: HttpTransport = {
      send: (_request, signal) =>
        new Promise<HttpResponse>((_resolve, reject) => {
          signal.addEventListener("abort", () => reject(new Error("cancelled")));
        }),
    };
    const outcome = failure(createOpenAiProvider({ transport }).transform(request, "k"));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect((await outcome).code).toBe("timeout");
  });

  it("stops the timer once the head has come", async () => {
    // Head after 15 s, body 10 s later: only a head timer left running would fire.
    const cancel = vi.fn();
    const response: HttpResponse = {
      status: 200,
      readBody: () =>
        new Promise<string>((resolve) =>
          setTimeout(() => resolve(completion("late but fine")), 10_000),
        ),
      cancel,
    };
    const transport: HttpTransport = {
      send: () =>
        new Promise<HttpResponse>((resolve) => setTimeout(() => resolve(response), 15_000)),
    };
    const outcome = createOpenAiProvider({ transport }).transform(request, "k");
    await vi.advanceTimersByTimeAsync(25_000);
    expect(await outcome).toBe("late but fine");
    expect(cancel).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("bounds the body read after the head and cancels it", async () => {
    const cancel = vi.fn();
    const transport: HttpTransport = {
      send: async () => ({ status: 200, readBody: () => new Promise<string>(() => {}), cancel }),
    };
    const outcome = failure(createOpenAiProvider({ transport }).transform(request, "k"));
    await vi.advanceTimersByTimeAsync(BODY_READ_TIMEOUT_MS - 1);
    expect(cancel).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect((await outcome).code).toBe("timeout");
    expect(cancel).toHaveBeenCalledOnce();
  });
});

describe("classifyHttpStatus", () => {
  it.each([
    [401, "api_key_invalid"],
    [403, "access_forbidden"],
    [404, "endpoint_not_found"],
    [429, "rate_limit"],
    [500, "server_error"],
    [599, "server_error"],
    [400, "openai_error"],
    [418, "openai_error"],
    [199, "openai_error"],
  ])("%i gives %s", (status, code) => {
    expect(classifyHttpStatus(status)).toBe(code);
  });
});

describe("host transport", () => {
  afterEach(removeFakeHost);

  it("fetches, reads the body and cancels through the host's HTTP service", async () => {
    const host = installFakeHost();
    host.override("http.fetch", () => ({
      rid: 7,
      status: 429,
      statusText: "Too Many Requests",
      url: "u",
      headers: [],
    }));
    host.override("http.read_body", () => JSON.stringify({ error: { message: "slow down" } }));
    host.override("http.cancel", () => null);
    const error = await failure(
      createOpenAiProvider({ transport: hostTransport, baseUrl: "https://h.test" }).transform(
        request,
        "k",
      ),
    );
    expect([error.code, error.message]).toEqual(["rate_limit", "slow down"]);
    expect(host.calls.map((call) => call.command)).toEqual(["http.fetch", "http.read_body"]);
    expect(host.calls[0]?.args).toMatchObject({
      method: "POST",
      url: "https://h.test/v1/chat/completions",
      timeoutMs: REQUEST_TIMEOUT_MS,
    });
    expect(host.calls[1]?.args).toEqual({ rid: 7 });
  });

  it("cancels a request aborted before its head as soon as its id arrives", async () => {
    const host = installFakeHost();
    let arrive: (head: unknown) => void = () => {};
    host.override("http.fetch", () => new Promise((resolve) => (arrive = resolve)));
    host.override("http.cancel", () => null);
    const controller = new AbortController();
    const sent = hostTransport.send(
      { method: "POST", url: "https://h.test/x", headers: [], body: "{}" },
      controller.signal,
      REQUEST_TIMEOUT_MS,
    );
    controller.abort();
    arrive({ rid: 9, status: 200, statusText: "OK", url: "", headers: [] });
    await sent;
    await vi.waitFor(() =>
      expect(host.calls.at(-1)).toEqual({ command: "http.cancel", args: { rid: 9 } }),
    );
  });

  it("a cancelled transform rejects at once and drops the host request when its head comes", async () => {
    const host = installFakeHost();
    let arrive: (head: unknown) => void = () => {};
    host.override("http.fetch", () => new Promise((resolve) => (arrive = resolve)));
    host.override("http.cancel", () => null);
    const cancel = new AbortController();
    const pending = createOpenAiProvider({ transport: hostTransport }).transform(
      request,
      "k",
      cancel.signal,
    );
    cancel.abort();
    const error = await pending.catch((e: unknown) => e);
    expect(isCancelled(error)).toBe(true);
    expect(host.calls.map((call) => call.command)).toEqual(["http.fetch"]);
    arrive({ rid: 11, status: 200, statusText: "OK", url: "", headers: [] });
    await vi.waitFor(() =>
      expect(host.calls.at(-1)).toEqual({ command: "http.cancel", args: { rid: 11 } }),
    );
    expect(host.calls.some((call) => call.command === "http.read_body")).toBe(false);
  });

  it.each([
    ["Délai dépassé : le serveur n'a pas répondu", "timeout"],
    ["Adresse refusée : hors du domaine autorisé", "network"],
    ["Impossible de joindre le serveur : connexion refusée", "network"],
  ])("maps the host's failure %j to %s", async (message, code) => {
    const host = installFakeHost();
    host.override("http.fetch", () => {
      throw new Error(message);
    });
    const error = await failure(
      createOpenAiProvider({ transport: hostTransport }).transform(request, "k"),
    );
    expect(error.code).toBe(code);
  });

  it("gives the openai provider by default", () => {
    expect(getProvider()).toBe(getProvider("openai"));
  });
});

describe("provider registry", () => {
  it.each([
    ["openai", { keyRequired: true, environmentKey: true, freeModel: false }],
    ["compatible", { keyRequired: false, environmentKey: false, freeModel: true }],
  ] as const)("%s", (id, info) => {
    expect(providerInfo[id]).toEqual({ id, ...info });
  });

  it.each([
    ["openai without a key: nothing is sent", "openai", "   ", undefined, "api_key_missing"],
    [
      "a compatible server without a key: no Authorization header",
      "compatible",
      "",
      [["Content-Type", "application/json"]],
      undefined,
    ],
    [
      "a compatible server with its own key",
      "compatible",
      " local-1 ",
      [
        ["Authorization", "Bearer local-1"],
        ["Content-Type", "application/json"],
      ],
      undefined,
    ],
  ] as const)("%s", async (_label, id, key, headers, code) => {
    const { exchange, transport } = answering(200, completion("ok"));
    const provider = createOpenAiProvider({
      transport,
      baseUrl: "http://127.0.0.1:11434",
      compatible: id === "compatible",
    });
    const outcome = provider.transform({ ...request, model: "llama3.2" }, key);
    if (code) {
      expect((await failure(outcome)).code).toBe(code);
      expect(exchange.request).toBeUndefined();
    } else {
      expect(await outcome).toBe("ok");
      expect(exchange.request?.url).toBe("http://127.0.0.1:11434/v1/chat/completions");
      expect(exchange.request?.headers).toEqual(headers);
    }
  });

  it("binds a compatible server's client to the origin the host confirmed", async () => {
    const { exchange, transport } = answering(200, completion("ok"));
    await createOpenAiProvider({
      transport,
      baseUrl: "http://localhost:1234/",
      compatible: true,
    }).transform({ ...request, model: "m" }, "");
    expect(exchange.request?.url).toBe("http://localhost:1234/v1/chat/completions");
    expect(getProvider("compatible", "http://localhost:1234")).not.toBe(getProvider("openai"));
  });

  it("refuses a compatible request without a model before sending it", async () => {
    const { exchange, transport } = answering(200, completion("ok"));
    const provider = createOpenAiProvider({
      transport,
      baseUrl: "http://localhost:1",
      compatible: true,
    });
    expect(
      (await failure(provider.transform({ system: "s", user: "u", model: "  " }, ""))).code,
    ).toBe("model_not_found");
    expect(exchange.request).toBeUndefined();
  });
});

describe("error mapping", () => {
  const ollamaNoModel = { error: { message: 'model "llama9" not found, try pulling it first' } };
  const openaiNoModel = {
    error: { message: "The model `gpt-9` does not exist", code: "model_not_found" },
  };
  it.each([
    ["Ollama's unknown model (404)", 404, ollamaNoModel, "model_not_found"],
    ["an OpenAI-style model_not_found code", 404, openaiNoModel, "model_not_found"],
    [
      "llama.cpp/LM Studio's 400 naming the model",
      400,
      { error: "model 'x' not found" },
      "model_not_found",
    ],
    ["a 404 that is not about a model", 404, { error: { message: "Not Found" } }, undefined],
    ["a 400 about something else", 400, { error: { message: "bad temperature" } }, undefined],
    ["a success without choices", 200, { response: "hi" }, "no_choices"],
    ["a success whose choices are not a list", 200, { choices: {} }, "no_choices"],
    ["a success with choices", 200, { choices: [] }, undefined],
    ["a server error", 500, { error: { message: "model not found" } }, undefined],
  ])("compatible server: %s", (_label, status, body, code) => {
    expect(compatibleErrorCode(status, body)).toBe(code);
  });

  it.each([
    [
      "a refused connection to a compatible server",
      "Connexion impossible : Couldn't connect",
      true,
      "connection_refused",
    ],
    [
      "a refused connection to OpenAI stays a network failure",
      "Connexion impossible : Couldn't connect",
      false,
      "network",
    ],
    [
      "a name that does not resolve",
      "Échec de la requête : Could not resolve host",
      true,
      "network",
    ],
    ["a scope refusal", "Adresse refusée : hors de l'origine autorisée", true, "network"],
  ])("%s", (_label, message, compatible, code) => {
    expect(transportErrorCode(new Error(message), compatible)).toBe(code);
  });

  it.each([
    [
      "no choices",
      200,
      JSON.stringify({ message: { content: "hi" } }),
      "no_choices",
      "empty_response",
    ],
    ["unknown model", 404, JSON.stringify(ollamaNoModel), "model_not_found", "endpoint_not_found"],
    ["empty content", 200, completion("  "), "empty_response", "empty_response"],
    [
      "bad key",
      401,
      JSON.stringify({ error: { message: "no" } }),
      "api_key_invalid",
      "api_key_invalid",
    ],
  ])(
    "through transform, %s: compatible %s, OpenAI unchanged",
    async (_label, status, body, compatibleCode, openaiCode) => {
      for (const [compatible, code] of [
        [true, compatibleCode],
        [false, openaiCode],
      ] as const) {
        const { transport } = answering(status, body);
        const provider = createOpenAiProvider({
          transport,
          baseUrl: "http://localhost:1",
          compatible,
        });
        expect((await failure(provider.transform({ ...request, model: "m" }, "k"))).code).toBe(
          code,
        );
      }
    },
  );

  it("a compatible server that refuses the connection gives connection_refused", async () => {
    const refusing: HttpTransport = {
      send: async () => {
        throw new Error("Connexion impossible : Couldn't connect to server");
      },
    };
    const provider = createOpenAiProvider({
      transport: refusing,
      baseUrl: "http://localhost:1",
      compatible: true,
    });
    expect((await failure(provider.transform({ ...request, model: "m" }, ""))).code).toBe(
      "connection_refused",
    );
  });
});
