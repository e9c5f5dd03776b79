// The page's side of the bridge, injected by the shell at document start in
// the top document only. The shell puts JSON string literals in place of the
// KEY, HANDLER and TRANSPORT markers (each between at signs). It defines
// window.__QUILLET__ = { invoke(command, args?), listen(event, handler) }
// and keeps the key in its closure.
//   "webkit":   window.webkit.messageHandlers[handler].postMessage answers
//               each call with the host's JSON text; events come through
//               window.__QUILLET_EMIT__(event, payloadJson).
//   "webview2": window.chrome.webview.postMessage carries calls with an id;
//               answers and events come back as "message" events whose data
//               is {kind: "reply", id, value: JSON text} or
//               {kind: "reply", id, error: text} or
//               {kind: "event", event, payload: JSON text}.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUILLET__")) return;
  const key = @KEY@;
  const transport = @TRANSPORT@;
  const toError = (reason) => {
    if (reason instanceof Error) return reason;
    if (typeof reason === "string") return new Error(reason);
    return new Error(reason && typeof reason.message === "string" ? reason.message : String(reason));
  };
  const listeners = new Map();
  const emit = (event, payloadJson) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry(JSON.parse(payloadJson));
      } catch (reason) {
        setTimeout(() => {
          throw reason;
        });
      }
    }
  };

  // post(message) sends one call and gives what the host answers: its JSON
  // text, or a rejection with its error.
  let post;
  if (transport === "webkit") {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers[@HANDLER@];
    if (!handler) return;
    post = handler.postMessage.bind(handler);
  } else if (transport === "webview2") {
    // WebView2 runs the script in frames too: only the top document talks.
    if (window.top !== window) return;
    const channel = window.chrome && window.chrome.webview;
    if (!channel || typeof channel.postMessage !== "function") return;
    const send = channel.postMessage.bind(channel);
    const waiting = new Map();
    let lastId = 0;
    channel.addEventListener("message", (message) => {
      const data = message.data;
      if (!data || typeof data !== "object") return;
      if (data.kind === "event") {
        if (typeof data.event === "string" && typeof data.payload === "string") {
          emit(data.event, data.payload);
        }
        return;
      }
      if (data.kind !== "reply") return;
      const call = waiting.get(data.id);
      if (!call) return;
      waiting.delete(data.id);
      if (typeof data.error === "string") call.reject(new Error(data.error));
      else call.resolve(typeof data.value === "string" ? data.value : null);
    });
    post = (message) => {
      lastId += 1;
      const id = lastId;
      const answer = new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
      });
      try {
        send({ ...message, id });
      } catch (reason) {
        waiting.delete(id);
        throw reason;
      }
      return answer;
    };
  } else {
    return;
  }

  const invoke = (command, args) => {
    if (typeof command !== "string") return Promise.reject(new TypeError("command must be a string"));
    let pending;
    try {
      pending = post({ key, cmd: command, args: args === undefined ? {} : args });
    } catch (reason) {
      return Promise.reject(toError(reason));
    }
    return Promise.resolve(pending).then(
      (reply) => (typeof reply === "string" ? JSON.parse(reply) : null),
      (reason) => {
        throw toError(reason);
      },
    );
  };
  const listen = (event, callback) => {
    if (typeof event !== "string") throw new TypeError("event must be a string");
    if (typeof callback !== "function") throw new TypeError("handler must be a function");
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    const entry = (payload) => callback(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__QUILLET__", { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__QUILLET_EMIT__", { ...fixed, value: emit });
})();
