#include "bridge/bridge_script.hpp"

#include "core/json.hpp"

namespace quillet {

namespace {

// `@KEY@` and `@HANDLER@` are replaced by JSON string literals.
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler || Object.prototype.hasOwnProperty.call(window, "__QUILLET__")) return;
  const key = @KEY@;
  const post = handler.postMessage.bind(handler);
  const toError = (reason) => {
    if (reason instanceof Error) return reason;
    if (typeof reason === "string") return new Error(reason);
    return new Error(reason && typeof reason.message === "string" ? reason.message : String(reason));
  };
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
  const listeners = new Map();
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
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__QUILLET__", { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__QUILLET_EMIT__", { ...fixed, value: emit });
})();
)JS";

void replace_all(std::string& text, std::string_view marker, const std::string& value) {
    for (auto pos = text.find(marker); pos != std::string::npos;
         pos = text.find(marker, pos + value.size())) {
        text.replace(pos, marker.size(), value);
    }
}

}  // namespace

std::string bridge_script(const BridgeKey& key) {
    std::string script(kTemplate);
    replace_all(script, "@HANDLER@", Json(std::string(kBridgeHandlerName)).dump());
    replace_all(script, "@KEY@", Json(key.text()).dump());
    return script;
}

}  // namespace quillet
