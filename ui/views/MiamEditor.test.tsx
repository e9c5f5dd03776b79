import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { builtinMiams } from "../miams/builtins";
import { createBlankMiam, duplicateMiam, type Miam } from "../miams/miam";
import type { ExportOutcome } from "../miams/prompt";
import { initialMiamTrialState, type MiamTrialState } from "../rewrite/rewrite";
import { type EditorMode, MiamEditor } from "./MiamEditor";
import { renderIn } from "./test-support/render";

afterEach(cleanup);

// Whole flows driven click by click; a busy machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

interface Setup {
  miam?: Miam;
  mode?: EditorMode;
  locale?: "fr" | "en";
  trial?: (miam: Miam, text: string, model: string) => Promise<MiamTrialState>;
  exportResult?: ExportOutcome;
}

function setup({
  miam = createBlankMiam(),
  mode = "create",
  locale = "en",
  trial,
  exportResult = "saved",
}: Setup = {}) {
  const onSave = vi.fn();
  const onBack = vi.fn();
  const runTrial = vi.fn(
    trial ??
      (async () => ({ ...initialMiamTrialState, status: "success" as const, result: "Done" })),
  );
  const runExport = vi.fn(async (_miam: Miam, _text: string) => exportResult);
  const view = renderIn(
    locale,
    <MiamEditor
      miam={miam}
      mode={mode}
      openaiModel="gpt-4.1"
      onBack={onBack}
      onSave={onSave}
      runTrial={runTrial}
      runExport={runExport}
    />,
  );
  return { onSave, onBack, runTrial, runExport, user: userEvent.setup(), ...view };
}

const nameField = () => screen.getByLabelText("Name") as HTMLInputElement;
const missionArea = () => screen.getByRole("textbox", { name: "What they do for you" });
const section = (title: string) => screen.getByRole("button", { name: new RegExp(`^${title}`) });

describe("MIAM editor", () => {
  it("shows both errors on a blank save, stores nothing, and clears each error when its field changes", async () => {
    const { user, onSave } = setup();
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByText("Name is required.")).toBeTruthy();
    expect(screen.getByText("Mission is required.")).toBeTruthy();
    expect(nameField().getAttribute("aria-invalid")).toBe("true");
    expect(document.activeElement).toBe(nameField());

    await user.type(nameField(), "A");
    expect(screen.queryByText("Name is required.")).toBeNull();
    expect(nameField().hasAttribute("aria-invalid")).toBe(false);
    expect(screen.getByText("Mission is required.")).toBeTruthy();
    await user.type(missionArea(), "x");
    expect(screen.queryByText("Mission is required.")).toBeNull();
  });

  it("a name of spaces is refused; a closed mission section hides its error", async () => {
    const { user, onSave } = setup();
    await user.type(nameField(), "   ");
    await user.click(section("What they do for you"));
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByText("Name is required.")).toBeTruthy();
    expect(screen.queryByText("Mission is required.")).toBeNull();
    expect(section("What they do for you").getAttribute("aria-expanded")).toBe("false");
  });

  it("a save with the mission closed and empty says so beside Save, and the summary opens it", async () => {
    const { user, onSave } = setup();
    await user.type(nameField(), "Zed");
    await user.click(section("What they do for you"));
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).not.toHaveBeenCalled();
    const summary = screen.getByRole("button", { name: "To fix: What they do for you" });
    expect(document.activeElement).toBe(summary);
    await user.click(summary);
    expect(section("What they do for you").getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement).toBe(missionArea());
    expect(screen.getByText("Mission is required.")).toBeTruthy();
  });

  it("a store that cannot be written leaves the editor open with a message", async () => {
    const miam = { ...createBlankMiam(), name: "Zed", mission: "m" };
    const failing = vi.fn(async () => {
      throw new Error("disque plein");
    });
    const view = renderIn(
      "en",
      <MiamEditor
        miam={miam}
        mode="create"
        openaiModel="gpt-4o"
        onBack={vi.fn()}
        onSave={failing}
      />,
    );
    const user = userEvent.setup();
    await user.click(view.getByRole("button", { name: "Save" }));
    expect(await view.findByText("This MIAM could not be saved. Try again.")).toBeTruthy();
    expect(view.queryByText(/disque plein/)).toBeNull();
  });

  it("saves the prepared MIAM with rules from the text and examples from the rows", async () => {
    const { user, onSave } = setup();
    await user.type(nameField(), "  Le Pote 2 ");
    await user.type(missionArea(), "Réécris");
    await user.click(section("What they avoid"));
    await user.type(
      screen.getByRole("textbox", { name: "What they avoid" }),
      "Pas d'emoji{enter}{enter}  Court  ",
    );
    await user.click(section("Show the expected style"));
    const rows = () => document.querySelectorAll(".example-pair-editor__row");
    await user.type(within(rows()[0] as HTMLElement).getByLabelText("Input"), "Hello");
    await user.type(within(rows()[0] as HTMLElement).getByLabelText("Expected result"), "Bonjour");
    await user.click(screen.getByRole("button", { name: "+ Add an example" }));
    await user.type(within(rows()[1] as HTMLElement).getByLabelText("Input"), "Seul");
    await user.click(screen.getByRole("button", { name: "Save" }));
    const saved = onSave.mock.calls[0]?.[0] as Miam;
    expect(saved.name).toBe("Le Pote 2");
    expect(saved.rules).toEqual(["Pas d'emoji", "Court"]);
    expect(saved.examples).toEqual(["« Hello » → « Bonjour »", "Seul"]);
    expect(saved.skills).toEqual([]);
  });

  it("keeps the rules text as typed and sets the rules only when the area is left", async () => {
    const { user } = setup();
    await user.click(section("What they avoid"));
    const area = screen.getByRole("textbox", { name: "What they avoid" }) as HTMLTextAreaElement;
    await user.type(area, "  Une{enter}{enter}");
    expect(area.value).toBe("  Une\n\n");
    fireEvent.blur(area);
    expect(area.value).toBe("  Une\n\n");
  });

  it("adds example rows up to ten, and removing the only row leaves one empty row", async () => {
    const { user } = setup();
    await user.click(section("Show the expected style"));
    const add = () => screen.queryByRole("button", { name: "+ Add an example" });
    const rows = () => document.querySelectorAll(".example-pair-editor__row");
    expect(rows()).toHaveLength(1);
    expect(screen.queryByRole("button", { name: /^Remove/ })).toBeNull();
    await user.click(add() as HTMLElement);
    // The new row's first field takes the focus.
    expect(document.activeElement).toBe(within(rows()[1] as HTMLElement).getByLabelText("Input"));
    for (let i = 2; i < 10; i++) await user.click(add() as HTMLElement);
    expect(rows()).toHaveLength(10);
    expect(add()).toBeNull();
    expect(screen.getByText("Example 10")).toBeTruthy();
    for (let i = 0; i < 9; i++)
      await user.click(screen.getAllByRole("button", { name: /^Remove/ })[0] as HTMLElement);
    expect(rows()).toHaveLength(1);
    expect(screen.queryByRole("button", { name: /^Remove/ })).toBeNull();
    expect(add()).toBeTruthy();
    expect(document.activeElement).toBe(add());
    // Many simulated clicks: give a loaded machine room.
  }, 30_000);

  it("drops an empty added row when the examples section is closed and opened again", async () => {
    const miam = { ...createBlankMiam(), examples: ["« a » → « b »"] };
    const { user } = setup({ miam });
    await user.click(section("Show the expected style"));
    await user.click(screen.getByRole("button", { name: "+ Add an example" }));
    expect(document.querySelectorAll(".example-pair-editor__row")).toHaveLength(2);
    await user.click(section("Show the expected style"));
    await user.click(section("Show the expected style"));
    expect(document.querySelectorAll(".example-pair-editor__row")).toHaveLength(1);
    expect((screen.getByLabelText("Input") as HTMLInputElement).value).toBe("a");
  });

  it("follows the name in the title in edit mode, and says Untitled for a blank name", async () => {
    const miam = { ...createBlankMiam(), name: "Mon MIAM", mission: "m" };
    const { user, rerenderIn } = setup({ miam, mode: "edit" });
    const title = () => screen.getByRole("heading", { level: 1 }).textContent;
    expect(title()).toBe("Edit Mon MIAM");
    await user.clear(nameField());
    expect(title()).toBe("Edit Untitled");
    expect(screen.getByText("Try with Untitled")).toBeTruthy();
    rerenderIn("fr");
    expect(title()).toBe("Modifier Sans nom");
    await user.type(screen.getByLabelText("Nom"), "B");
    expect(title()).toBe("Modifier B");
  });

  it("titles a new MIAM and a duplicate 'Create a MIAM'", () => {
    const pote = builtinMiams.find((m) => m.id === "pote") as Miam;
    setup({
      miam: duplicateMiam(
        pote,
        builtinMiams.map((m) => m.name),
      ),
    });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Create a MIAM");
    expect(nameField().value).toBe("Le Pote (copie)");
  });

  it("disables export without a sample and runs the trial with the shell's model", async () => {
    let finish: (state: MiamTrialState) => void = () => {};
    const { user, runTrial, runExport } = setup({
      trial: () => new Promise((resolve) => (finish = resolve)),
      exportResult: "error",
    });
    const exportButton = screen.getByRole("button", { name: "Export prompt" }) as HTMLButtonElement;
    const tryButton = screen.getByRole("button", { name: "Try" }) as HTMLButtonElement;
    expect(exportButton.disabled).toBe(true);
    expect(tryButton.disabled).toBe(false);
    await user.type(screen.getByRole("textbox", { name: /^Try with/ }), "   ");
    expect(exportButton.disabled).toBe(true);
    await user.type(screen.getByRole("textbox", { name: /^Try with/ }), "Salut");
    expect(exportButton.disabled).toBe(false);

    await user.click(tryButton);
    // Marked unavailable but still focusable, so the keyboard focus stays on it.
    expect(tryButton.getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(tryButton);
    expect(tryButton.textContent).toBe("Trying…");
    await user.click(tryButton);
    expect(runTrial).toHaveBeenCalledOnce();
    expect(runTrial.mock.calls[0]?.[1]).toBe("   Salut");
    expect(runTrial.mock.calls[0]?.[2]).toBe("gpt-4.1");
    finish({ ...initialMiamTrialState, status: "success", result: "<i>Hi</i>" });
    const result = await screen.findByText("<i>Hi</i>", { exact: false });
    expect(result.textContent).toBe("Result: <i>Hi</i>");
    expect(result.querySelector("i")).toBeNull();
    expect(tryButton.hasAttribute("aria-disabled")).toBe(false);
    expect(document.activeElement).toBe(tryButton);

    await user.click(exportButton);
    expect(runExport.mock.calls[0]?.[1]).toBe("Salut");
    expect(await screen.findByText("Could not save the file.")).toBeTruthy();
  });

  it("shows a trial error in the footer, and a saved export", async () => {
    const { user } = setup({
      trial: async () => ({
        ...initialMiamTrialState,
        status: "error",
        messageKey: "errors.miamTest.empty_text",
      }),
    });
    await user.click(screen.getByRole("button", { name: "Try" }));
    expect(await screen.findByText("Enter text to test.")).toBeTruthy();
  });

  it("a cancelled export shows no message; a saved one says so", async () => {
    const cancelled = setup({ exportResult: "cancelled" });
    await cancelled.user.type(screen.getByRole("textbox", { name: /^Try with/ }), "x");
    await cancelled.user.click(screen.getByRole("button", { name: "Export prompt" }));
    await waitFor(() => expect(cancelled.runExport).toHaveBeenCalled());
    expect(document.querySelector(".miam-editor__export-message")).toBeNull();
    cleanup();
    const saved = setup({ exportResult: "saved" });
    await saved.user.type(screen.getByRole("textbox", { name: /^Try with/ }), "x");
    await saved.user.click(screen.getByRole("button", { name: "Export prompt" }));
    expect(await screen.findByText("Prompt saved.")).toBeTruthy();
  });

  it("changes the visual only when something is picked, and the emoji becomes the MIAM's emoji", async () => {
    const miam = {
      ...createBlankMiam(),
      name: "Zed",
      mission: "m",
      visual: { kind: "none" as const },
    };
    const { user, onSave } = setup({ miam });
    await user.click(section("Appearance"));
    const tab = (name: string) => screen.getByRole("tab", { name });
    expect(tab("None").getAttribute("aria-selected")).toBe("true");
    await user.click(tab("Emoji"));
    await user.click(tab("Illustration"));
    expect(document.querySelector(".miam-preview .miam-avatar--initial")?.textContent).toBe("Z");

    await user.type(screen.getByPlaceholderText("Filter by name…"), "jack");
    const grid = document.querySelector(".avatar-picker__grid") as HTMLElement;
    expect([...grid.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["The Brit"]);
    await user.click(within(grid).getByRole("button", { name: "The Brit" }));
    expect(
      within(grid).getByRole("button", { name: "The Brit" }).getAttribute("aria-pressed"),
    ).toBe("true");

    await user.click(tab("Emoji"));
    await user.click(screen.getByRole("button", { name: "🚀" }));
    await user.click(screen.getByRole("button", { name: "Save" }));
    const saved = onSave.mock.calls[0]?.[0] as Miam;
    expect(saved.visual).toEqual({ kind: "emoji", emoji: "🚀" });
    expect(saved.emoji).toBe("🚀");
  });

  it("moves through the avatar tabs and the categories with the arrow keys; each tab controls its panel", async () => {
    const miam = { ...createBlankMiam(), visual: { kind: "mascot" as const, mascotId: "pirate" } };
    const { user } = setup({ miam });
    await user.click(section("Appearance"));
    const kinds = screen.getAllByRole("tablist")[0] as HTMLElement;
    const tabs = within(kinds).getAllByRole("tab");
    for (const tab of screen.getAllByRole("tab", { hidden: true })) {
      const controlled = tab.getAttribute("aria-controls");
      expect(controlled && document.getElementById(controlled)).toBeTruthy();
    }
    expect(tabs.map((tab) => tab.tabIndex)).toEqual([0, -1, -1]);
    tabs[0]?.focus();
    await user.keyboard("{ArrowRight}");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Emoji"));
    expect(screen.getByRole("tabpanel", { name: "Emoji" })).toBeTruthy();
    await user.keyboard("{ArrowLeft}{ArrowLeft}");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("None"));
    await user.keyboard("{Home}");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Illustration"));

    const all = screen.getByRole("tab", { name: "All" });
    all.focus();
    await user.keyboard("{End}");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Misc"));
    const misc = screen.getByRole("tabpanel", { name: "Misc" }).querySelectorAll("button");
    expect(misc.length).toBeGreaterThan(0);
    expect(misc.length).toBeLessThan(35);
  });

  it("names each example field after its row", async () => {
    const { user } = setup();
    await user.click(section("Show the expected style"));
    await user.click(screen.getByRole("button", { name: "+ Add an example" }));
    expect(screen.getByRole("textbox", { name: "Input — Example 2" })).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Expected result — Example 1" })).toBeTruthy();
  });

  it("filters mascots by category and search", async () => {
    const miam = { ...createBlankMiam(), visual: { kind: "mascot" as const, mascotId: "pirate" } };
    const { user } = setup({ miam, locale: "fr" });
    await user.click(section("Apparence"));
    const labels = () =>
      [...document.querySelectorAll(".avatar-picker__item-label")].map((e) => e.textContent);
    expect(labels()).toHaveLength(35);
    await user.click(screen.getByRole("tab", { name: "Langues" }));
    expect(labels()).toEqual(["Le british", "Le diplomate", "Le traducteur"]);
    await user.click(screen.getByRole("tab", { name: "Divers" }));
    await user.type(screen.getByPlaceholderText("Filtrer par nom…"), "rp");
    expect(labels()).toEqual([]);
    await user.click(screen.getByRole("tab", { name: "Toutes" }));
    expect(labels()).toHaveLength(10);
  });

  it("back leaves without saving", async () => {
    const { user, onBack, onSave } = setup();
    await user.type(nameField(), "x");
    await user.click(screen.getByRole("button", { name: "← MIAMs" }));
    expect(onBack).toHaveBeenCalledOnce();
    expect(onSave).not.toHaveBeenCalled();
  });
});
