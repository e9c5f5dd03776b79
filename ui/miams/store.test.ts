import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../host/fakeHost";
import { builtinMiams } from "./builtins";
import { createBlankMiam, type Miam, normalizeStoredMiam } from "./miam";
import {
  activeIdAfterDelete,
  allMiams,
  deleteCustomMiam,
  findMiam,
  loadMiamState,
  loadMiamStore,
  MIAM_STORE_PATH,
  saveActiveMiamId,
  upsertCustomMiam,
} from "./store";

afterEach(removeFakeHost);

function custom(id: string, name = `Nom ${id}`): Miam {
  return { ...createBlankMiam(), id, name, mission: "Reformule." };
}

describe("finding MIAMs", () => {
  it("lists the official MIAMs first", () => {
    const mine = [custom("custom-a"), custom("custom-b")];
    expect(allMiams(mine).map((m) => m.id)).toEqual([
      "teckos",
      "costard",
      "brit",
      "avocat",
      "historien",
      "pote",
      "custom-a",
      "custom-b",
    ]);
  });

  it.each([
    ["custom-b", "custom-b"],
    ["pote", "pote"],
    ["brit", "brit"],
    ["nowhere", "teckos"],
    ["", "teckos"],
  ])("findMiam(%s) gives %s", (id, expected) => {
    const mine = [custom("custom-a"), custom("custom-b"), { ...custom("brit"), name: "Fake Brit" }];
    const found = findMiam(id, mine);
    expect(found.id).toBe(expected);
    if (id === "brit") expect(found.builtin).toBe(true);
  });

  it.each([
    ["custom-a", "custom-b", [], "custom-b"],
    ["custom-a", "custom-a", [], "teckos"],
    ["custom-a", "custom-a", ["custom-a"], "custom-a"],
    ["custom-a", "pote", [], "pote"],
  ])("activeIdAfterDelete(%s, %s, %j) is %s", (deleted, active, remaining, expected) => {
    expect(
      activeIdAfterDelete(
        deleted,
        active,
        remaining.map((id) => custom(id)),
      ),
    ).toBe(expected);
  });
});

describe("MIAM store", () => {
  it("reads a missing file as teckos and no MIAMs, writing nothing", async () => {
    const host = installFakeHost();
    expect(await loadMiamState()).toEqual({ activeMiamId: "teckos", customMiams: [] });
    expect(host.disk.has(MIAM_STORE_PATH)).toBe(false);
  });

  it.each([
    ["an empty string", ""],
    ["a number", 3],
  ])("reads an active id of %s as teckos", async (_label, activeMiamId) => {
    installFakeHost({ [MIAM_STORE_PATH]: { activeMiamId } });
    expect((await loadMiamStore()).activeMiamId).toBe("teckos");
  });

  it("repairs an active id that names no MIAM", async () => {
    const host = installFakeHost({ [MIAM_STORE_PATH]: { activeMiamId: "custom-gone" } });
    expect((await loadMiamState()).activeMiamId).toBe("teckos");
    expect(host.disk.get(MIAM_STORE_PATH)?.activeMiamId).toBe("teckos");
  });

  it("keeps an active id that names a stored MIAM", async () => {
    const mine = custom("custom-a");
    const host = installFakeHost({
      [MIAM_STORE_PATH]: { activeMiamId: "custom-a", customMiams: [mine] as never },
    });
    expect(await loadMiamState()).toEqual({ activeMiamId: "custom-a", customMiams: [mine] });
    expect(host.calls.map((c) => c.command)).not.toContain("store.save");
  });

  it("drops damaged records on reading and on the next write", async () => {
    const valid = custom("custom-a");
    const host = installFakeHost({
      [MIAM_STORE_PATH]: {
        customMiams: [valid, { ...valid, id: "custom-b", name: undefined }, "junk"] as never,
      },
    });
    expect((await loadMiamStore()).customMiams).toEqual([valid]);
    await upsertCustomMiam(custom("custom-c"));
    const written = host.disk.get(MIAM_STORE_PATH)?.customMiams as unknown[];
    expect(written.map((m) => (m as Miam).id)).toEqual(["custom-a", "custom-c"]);
  });

  it("replaces in place, appends new ones, and removes", async () => {
    const host = installFakeHost();
    await upsertCustomMiam(custom("custom-a"));
    await upsertCustomMiam(custom("custom-b"));
    await upsertCustomMiam({ ...custom("custom-a"), name: "Renommé" });
    let list = (await loadMiamStore()).customMiams;
    expect(list.map((m) => [m.id, m.name])).toEqual([
      ["custom-a", "Renommé"],
      ["custom-b", "Nom custom-b"],
    ]);
    await deleteCustomMiam("custom-a");
    await deleteCustomMiam("custom-unknown");
    list = (await loadMiamStore()).customMiams;
    expect(list.map((m) => m.id)).toEqual(["custom-b"]);
    expect(host.disk.get(MIAM_STORE_PATH)?.customMiams).toEqual(list);
  });

  it("writes folded rules and no capabilities", async () => {
    const host = installFakeHost();
    const record = normalizeStoredMiam({ ...custom("custom-a"), capabilities: ["preserveCode"] });
    await upsertCustomMiam({ ...(record as Miam), capabilities: ["preserveMarkdown"] });
    const [written] = (host.disk.get(MIAM_STORE_PATH)?.customMiams ?? []) as Record<
      string,
      unknown
    >[];
    expect(written).not.toHaveProperty("capabilities");
    expect(written?.builtin).toBe(false);
  });

  it("saves the active id", async () => {
    const host = installFakeHost();
    await saveActiveMiamId("pote");
    expect(host.disk.get(MIAM_STORE_PATH)).toEqual({ activeMiamId: "pote" });
  });

  it("lets a failed write reach the caller", async () => {
    const host = installFakeHost();
    host.override("store.save", () => {
      throw new Error("lecture seule");
    });
    await expect(upsertCustomMiam(custom("custom-a"))).rejects.toThrow("lecture seule");
  });

  it("never stores the official MIAMs", async () => {
    const host = installFakeHost();
    await loadMiamState();
    await saveActiveMiamId("brit");
    expect(JSON.stringify(host.disk.get(MIAM_STORE_PATH))).not.toContain(builtinMiams[2]?.mission);
  });
});
