import { describe, expect, it } from "vitest";
import type { HttpTransport } from "../rewrite/openai";
import { endpointStateFrom, fetchModelIds, modelIdsOf, normalizeBaseAddress } from "./endpoint";

describe("normalizeBaseAddress", () => {
  it.each([
    [
      "an Ollama address as its documentation gives it",
      "http://localhost:11434/v1",
      "http://localhost:11434",
    ],
    ["a trailing slash", "http://localhost:1234/", "http://localhost:1234"],
    ["/v1/ with its slash", "http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080"],
    ["upper-case scheme and host", "HTTP://LOCALHOST:11434", "http://localhost:11434"],
    ["surrounding spaces", "  https://llm.example.com  ", "https://llm.example.com"],
    [
      "https's own port left out",
      "https://gateway.example.com:443/v1",
      "https://gateway.example.com",
    ],
    ["any 127 address", "http://127.45.0.9:9000", "http://127.45.0.9:9000"],
    ["IPv6 loopback", "http://[::1]:8000", "http://[::1]:8000"],
    ["https to another host", "https://10.0.0.5:8443", "https://10.0.0.5:8443"],
  ])("accepts %s", (_label, text, origin) => {
    expect(normalizeBaseAddress(text)).toEqual({ ok: true, origin });
  });

  it.each([
    ["nothing", "", "empty"],
    ["spaces", "   ", "empty"],
    ["no scheme", "localhost:11434", "malformed"],
    ["another scheme", "ftp://localhost", "malformed"],
    ["a file address", "file:///etc/passwd", "malformed"],
    ["user information", "https://user:pw@llm.example.com", "malformed"],
    ["plain http to another machine", "http://192.168.1.20:11434", "insecure"],
    ["plain http to a name", "http://llm.example.com/v1", "insecure"],
    ["a name that only begins with 127.", "http://127.attacker.example", "insecure"],
    ["a path other than /v1", "https://gateway.example.com/openai/v1", "path"],
    ["a query", "http://localhost:11434/?x=1", "path"],
    ["a fragment", "http://localhost:11434/#v1", "path"],
  ])("refuses %s", (_label, text, problem) => {
    expect(normalizeBaseAddress(text)).toEqual({ ok: false, problem });
  });
});

describe("endpointStateFrom", () => {
  const openai = "https://api.openai.com";
  it.each([
    [
      "the host's OpenAI answer",
      { provider: "openai", origin: openai, compatibleOrigin: null, openaiOrigin: openai },
      { provider: "openai", origin: openai, compatibleOrigin: null },
    ],
    [
      "a compatible server",
      {
        provider: "compatible",
        origin: "http://localhost:11434",
        compatibleOrigin: "http://localhost:11434",
        openaiOrigin: openai,
      },
      {
        provider: "compatible",
        origin: "http://localhost:11434",
        compatibleOrigin: "http://localhost:11434",
      },
    ],
    [
      "OpenAI with a remembered server",
      {
        provider: "openai",
        origin: openai,
        compatibleOrigin: "http://localhost:1234",
        openaiOrigin: openai,
      },
      { provider: "openai", origin: openai, compatibleOrigin: "http://localhost:1234" },
    ],
    [
      "compatible without an origin reads as OpenAI",
      { provider: "compatible" },
      { provider: "openai", origin: openai, compatibleOrigin: null },
    ],
    [
      "an unknown provider",
      { provider: "other", origin: "https://x.example" },
      { provider: "openai", origin: openai, compatibleOrigin: null },
    ],
    ["no answer", null, { provider: "openai", origin: openai, compatibleOrigin: null }],
  ])("%s", (_label, raw, expected) => {
    expect(endpointStateFrom(raw, openai)).toEqual({ ...expected, openaiOrigin: openai });
  });
});

describe("model suggestions", () => {
  it.each([
    [
      "a model list, sorted, without repeats",
      { object: "list", data: [{ id: "qwen2.5" }, { id: "llama3.2" }, { id: "qwen2.5" }] },
      ["llama3.2", "qwen2.5"],
    ],
    [
      "entries without a text id dropped",
      { data: [{ id: 4 }, {}, null, "x", { id: " " }, { id: "m" }] },
      ["m"],
    ],
    ["no data member", { models: [{ name: "a" }] }, []],
    ["not an object", "llama", []],
  ])("%s", (_label, body, ids) => {
    expect(modelIdsOf(body)).toEqual(ids);
  });

  function serving(
    status: number,
    body: string,
    seen: { url?: string; headers?: [string, string][] },
  ): HttpTransport {
    return {
      async send(request) {
        seen.url = request.url;
        seen.headers = request.headers;
        return { status, readBody: async () => body, cancel: () => {} };
      },
    };
  }

  it("asks GET /v1/models of the server in use, with its key only when it has one", async () => {
    const seen: { url?: string; headers?: [string, string][] } = {};
    const body = JSON.stringify({ data: [{ id: "llama3.2" }] });
    expect(await fetchModelIds("http://localhost:11434", null, serving(200, body, seen))).toEqual([
      "llama3.2",
    ]);
    expect(seen.url).toBe("http://localhost:11434/v1/models");
    expect(seen.headers).toEqual([]);
    await fetchModelIds("http://localhost:11434", "local-key", serving(200, body, seen));
    expect(seen.headers).toEqual([["Authorization", "Bearer local-key"]]);
  });

  it.each([
    ["an error status", 404, "{}"],
    ["a body that is not JSON", 200, "<html>"],
  ])("gives no suggestions for %s", async (_label, status, body) => {
    expect(await fetchModelIds("http://localhost:11434", null, serving(status, body, {}))).toEqual(
      [],
    );
  });

  it("gives no suggestions when the server does not answer", async () => {
    const refusing: HttpTransport = {
      send: async () => {
        throw new Error("Connexion impossible : Couldn't connect to server");
      },
    };
    expect(await fetchModelIds("http://localhost:11434", null, refusing)).toEqual([]);
  });
});
