import type { Json } from "../host/bridge";
import { openStore } from "../host/store";
import { builtinMiams, DEFAULT_MIAM_ID, defaultMiam } from "./builtins";
import { type Miam, normalizeStoredMiams } from "./miam";

export const MIAM_STORE_PATH = "miam-store.json";

export interface MiamStoreState {
  activeMiamId: string;
  customMiams: Miam[];
}

/** The six official MIAMs, then the user's in store order. */
export function allMiams(customMiams: readonly Miam[]): Miam[] {
  return [...builtinMiams, ...customMiams];
}

/** The first MIAM with that id (official ones win), or the default MIAM. */
export function findMiam(id: string, customMiams: readonly Miam[]): Miam {
  return allMiams(customMiams).find((miam) => miam.id === id) ?? defaultMiam;
}

export function activeIdAfterDelete(
  deletedId: string,
  activeId: string,
  remaining: readonly Miam[],
): string {
  if (activeId !== deletedId) return activeId;
  if (remaining.some((miam) => miam.id === activeId)) return activeId;
  return DEFAULT_MIAM_ID;
}

function toJson(miam: Miam): Json {
  const { capabilities: _folded, ...record } = miam;
  return JSON.parse(JSON.stringify(record)) as Json;
}

async function readCustomMiams(): Promise<Miam[]> {
  const store = await openStore(MIAM_STORE_PATH);
  return normalizeStoredMiams(await store.get("customMiams"));
}

async function writeCustomMiams(list: readonly Miam[]): Promise<void> {
  const store = await openStore(MIAM_STORE_PATH);
  await store.set("customMiams", list.map(toJson));
  await store.save();
}

export async function loadMiamStore(): Promise<MiamStoreState> {
  const store = await openStore(MIAM_STORE_PATH);
  const [active, custom] = await Promise.all([store.get("activeMiamId"), store.get("customMiams")]);
  return {
    activeMiamId: typeof active === "string" && active !== "" ? active : DEFAULT_MIAM_ID,
    customMiams: normalizeStoredMiams(custom),
  };
}

/** `loadMiamStore`, with an active id that names no MIAM replaced (and stored) by the default. */
export async function loadMiamState(): Promise<MiamStoreState> {
  const state = await loadMiamStore();
  const found = findMiam(state.activeMiamId, state.customMiams);
  if (found.id === state.activeMiamId) return state;
  await saveActiveMiamId(found.id);
  return { ...state, activeMiamId: found.id };
}

export async function saveActiveMiamId(id: string): Promise<void> {
  const store = await openStore(MIAM_STORE_PATH);
  await store.set("activeMiamId", id);
  await store.save();
}

/** Replaces the stored MIAM with the same id in place, or appends it. */
export async function upsertCustomMiam(miam: Miam): Promise<void> {
  const list = await readCustomMiams();
  const index = list.findIndex((entry) => entry.id === miam.id);
  if (index >= 0) list[index] = miam;
  else list.push(miam);
  await writeCustomMiams(list);
}

export async function deleteCustomMiam(id: string): Promise<void> {
  const list = await readCustomMiams();
  await writeCustomMiams(list.filter((miam) => miam.id !== id));
}
