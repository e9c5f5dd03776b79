// An in-memory stand-in for the host, installed as `window.__QUILLET__` by
// tests: key-value stores (memory and "disk" kept apart, so a missing save
// shows), the protected key storage, the environment key and event listeners.

import type { HostBridge, Json } from "./bridge";
import { resetStoreHandles } from "./store";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  bridge: HostBridge;
  /** What each store file holds on disk (written by `store.save`). */
  disk: Map<string, Record<string, Json>>;
  /** The protected key storage entry. */
  credential: string | null;
  envKey: string | null;
  calls: { command: string; args: Record<string, unknown> }[];
  /** Replaces or adds a command body (a throwing body makes the command fail). */
  override(command: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function installFakeHost(initialDisk: Record<string, Record<string, Json>> = {}): FakeHost {
  resetStoreHandles();
  const memory = new Map<string, Record<string, Json>>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const host: FakeHost = {
    bridge: undefined as unknown as HostBridge,
    disk: new Map(Object.entries(clone(initialDisk))),
    credential: null,
    envKey: null,
    calls: [],
    override: (command, handler) => handlers.set(command, handler),
    emit: (event, payload) => {
      for (const listener of listeners.get(event) ?? []) listener(clone(payload));
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  const file = (args: Record<string, unknown>) => {
    const path = args.path as string;
    let members = memory.get(path);
    if (!members) {
      members = clone(host.disk.get(path) ?? {});
      memory.set(path, members);
    }
    return members;
  };
  const handlers = new Map<string, Handler>([
    [
      "store.load",
      (args) => {
        file(args);
        return null;
      },
    ],
    ["store.get", (args) => file(args)[args.key as string] ?? null],
    [
      "store.set",
      (args) => {
        file(args)[args.key as string] = clone(args.value as Json);
        return null;
      },
    ],
    ["store.entries", (args) => clone(file(args))],
    [
      "store.save",
      (args) => {
        host.disk.set(args.path as string, clone(file(args)));
        return null;
      },
    ],
    ["credentials.get_api_key", () => host.credential],
    [
      "credentials.set_api_key",
      (args) => {
        host.credential = args.key as string;
        return null;
      },
    ],
    [
      "credentials.delete_api_key",
      () => {
        host.credential = null;
        return null;
      },
    ],
    ["get_openai_env_key", () => host.envKey],
    ["replace_selection", () => null],
  ]);
  host.bridge = {
    async invoke(command, args) {
      const record = (args ?? {}) as Record<string, unknown>;
      host.calls.push({ command, args: clone(record) });
      const handler = handlers.get(command);
      if (!handler) throw new Error(`unknown command ${command}`);
      return clone(await handler(record));
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  window.__QUILLET__ = host.bridge;
  return host;
}

export function removeFakeHost(): void {
  delete window.__QUILLET__;
  resetStoreHandles();
}
