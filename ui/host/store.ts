import { invoke, type Json } from "./bridge";

// One handle per store file, opened on first use and kept for the life of the
// page. The host holds the file's members in memory; `save` writes them out.

export interface KeyValueStore {
  get(key: string): Promise<Json>;
  set(key: string, value: Json): Promise<void>;
  entries(): Promise<Record<string, Json>>;
  save(): Promise<void>;
}

const handles = new Map<string, Promise<KeyValueStore>>();

async function open(path: string): Promise<KeyValueStore> {
  await invoke("store.load", { path });
  return {
    get: async (key) => (await invoke("store.get", { path, key })) ?? null,
    set: async (key, value) => {
      await invoke("store.set", { path, key, value });
    },
    entries: async () => {
      const all = await invoke("store.entries", { path });
      return all !== null && typeof all === "object" && !Array.isArray(all) ? all : {};
    },
    save: async () => {
      await invoke("store.save", { path });
    },
  };
}

/** The handle of one store file. A failed opening is retried at the next use. */
export function openStore(path: string): Promise<KeyValueStore> {
  let handle = handles.get(path);
  if (!handle) {
    handle = open(path);
    handles.set(path, handle);
    handle.catch(() => handles.delete(path));
  }
  return handle;
}

/** Forgets every open handle (tests that swap the host between cases). */
export function resetStoreHandles(): void {
  handles.clear();
}
