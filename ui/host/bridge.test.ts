import { afterEach, describe, expect, it } from "vitest";
import { HostAbsentError, invoke, isHostPresent, listen } from "./bridge";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(removeFakeHost);

describe("bridge client", () => {
  it("reports the host as absent in a plain browser", async () => {
    removeFakeHost();
    expect(isHostPresent()).toBe(false);
    await expect(invoke("get_openai_env_key")).rejects.toBeInstanceOf(HostAbsentError);
    await expect(listen("rewrite-request", () => {})).rejects.toBeInstanceOf(HostAbsentError);
  });

  it("passes arguments and answers through", async () => {
    const host = installFakeHost();
    host.envKey = "sk-env";
    expect(isHostPresent()).toBe(true);
    await expect(invoke("get_openai_env_key")).resolves.toBe("sk-env");
    await invoke("replace_selection", { text: "Bonjour" });
    expect(host.calls.at(-1)).toEqual({ command: "replace_selection", args: { text: "Bonjour" } });
  });

  it("rejects with the host's error string", async () => {
    const host = installFakeHost();
    host.override("replace_selection", () => {
      throw new Error("Impossible d'écrire dans le presse-papier : occupé");
    });
    await expect(invoke("replace_selection", { text: "x" })).rejects.toThrow(
      "Impossible d'écrire dans le presse-papier : occupé",
    );
  });

  it("delivers events until unsubscribed, and unsubscribing twice is harmless", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    const unsubscribe = await listen("rewrite-request", (payload) => seen.push(payload));
    host.emit("rewrite-request", { text: "a", startedAtMs: 1 });
    unsubscribe();
    unsubscribe();
    host.emit("rewrite-request", { text: "b", startedAtMs: 2 });
    expect(seen).toEqual([{ text: "a", startedAtMs: 1 }]);
    expect(host.listenerCount("rewrite-request")).toBe(0);
  });

  it("accepts a host whose listen resolves asynchronously", async () => {
    const host = installFakeHost();
    const syncListen = host.bridge.listen;
    host.bridge.listen = async (event, handler) => syncListen(event, handler);
    const seen: unknown[] = [];
    const unsubscribe = await listen("rewrite-capture-error", (payload) => seen.push(payload));
    host.emit("rewrite-capture-error", { message: "x", startedAtMs: 5 });
    unsubscribe();
    expect(seen).toHaveLength(1);
    expect(host.listenerCount("rewrite-capture-error")).toBe(0);
  });
});
