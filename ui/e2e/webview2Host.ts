// A stand-in for the Windows host's side of WebView2's message channel
// (src/shell/webview2/bridge_channel.cpp): `window.chrome.webview` as the page
// sees it. Calls arrive as JSON like PostMessage's; only the page's own origin
// is heard; the id must be a whole number the page can hold exactly, else the
// call is dropped; the key is checked before anything else; answers and events
// go back as message events whose data carries JSON text, as
// PostWebMessageAsJson delivers them. The commands themselves are the fake
// host's. Self-contained: the browser tests transpile this file and inject it.

interface Commands {
  invoke(command: string, args?: unknown): Promise<unknown>;
}

export interface WebView2Host {
  /** Every message the page posted, as the JSON text the host received. */
  received: string[];
  /** Every message the host posted to the page. */
  sent: unknown[];
  emit(event: string, payload: unknown): void;
}

export function installWebView2Host(commands: Commands, key: string, origin: string): WebView2Host {
  const channel = new EventTarget();
  const received: string[] = [];
  const sent: unknown[] = [];
  const deliver = (message: unknown) => {
    const json = JSON.stringify(message);
    sent.push(JSON.parse(json));
    setTimeout(() =>
      channel.dispatchEvent(new MessageEvent("message", { data: JSON.parse(json) })),
    );
  };
  const reply = (id: number, result: { value: unknown } | { error: string }) =>
    deliver(
      "error" in result
        ? { kind: "reply", id, error: result.error }
        : { kind: "reply", id, value: JSON.stringify(result.value ?? null) },
    );

  const handle = (json: string, source: string) => {
    const message = JSON.parse(json) as Record<string, unknown> | null;
    if (!message || typeof message !== "object" || Array.isArray(message)) return;
    const id = message.id;
    if (typeof id !== "number" || !Number.isSafeInteger(id) || id < 1) return;
    if (source !== origin) return;
    if (message.key !== key) {
      reply(id, { error: "bridge call refused: invalid bridge key" });
      return;
    }
    if (typeof message.cmd !== "string") {
      reply(id, { error: "bridge call refused: missing command name" });
      return;
    }
    const args = message.args ?? {};
    if (typeof args !== "object" || Array.isArray(args)) {
      reply(id, { error: `invalid args for command ${message.cmd}: expected an object` });
      return;
    }
    commands.invoke(message.cmd, args).then(
      (value) => reply(id, { value }),
      (reason: unknown) =>
        reply(id, { error: reason instanceof Error ? reason.message : String(reason) }),
    );
  };

  const webview = {
    postMessage(message: unknown) {
      // WebView2 serialises the message as JSON; what cannot be, throws.
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError("message cannot be serialised");
      received.push(json);
      const source = window.location.origin;
      setTimeout(() => handle(json, source));
    },
    addEventListener: channel.addEventListener.bind(channel),
    removeEventListener: channel.removeEventListener.bind(channel),
  };
  Object.defineProperty(window, "chrome", { value: { webview }, configurable: false });
  return {
    received,
    sent,
    emit: (event, payload) =>
      deliver({ kind: "event", event, payload: JSON.stringify(payload ?? null) }),
  };
}
