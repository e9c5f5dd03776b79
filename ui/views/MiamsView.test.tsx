import { cleanup, screen, within } from "@testing-library/preact";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBlankMiam, type Miam } from "../miams/miam";
import { MiamsView } from "./MiamsView";
import { renderIn } from "./test-support/render";

afterEach(cleanup);

// Whole flows driven click by click; a busy machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

const mine = (name: string): Miam => ({ ...createBlankMiam(), name, mission: "m" });

function setup(customMiams: Miam[], activeId = "teckos", locale: "fr" | "en" = "fr") {
  const actions = {
    onSelect: vi.fn(),
    onCreate: vi.fn(),
    onEdit: vi.fn(),
    onDuplicate: vi.fn(),
    onDelete: vi.fn(),
  };
  renderIn(locale, <MiamsView activeId={activeId} customMiams={customMiams} {...actions} />);
  return actions;
}

describe("MIAM gallery", () => {
  it("without custom MIAMs shows six official cards offering Duplicate only, and the empty text", () => {
    const { container } = { container: document.body };
    setup([]);
    const official = container.querySelectorAll(
      ".miams-view__grid:not(.miams-view__grid--custom) .gallery-card",
    );
    expect(official).toHaveLength(6);
    for (const card of official) {
      expect([...card.querySelectorAll(".gallery-card__action")].map((b) => b.textContent)).toEqual(
        ["Dupliquer"],
      );
    }
    expect(container.querySelector(".miams-view__grid--custom")).toBeNull();
    expect(screen.getByText(/Aucune création pour l'instant/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "+ Nouveau MIAM" })).toBeTruthy();
  });

  it("offers Edit, Duplicate and Delete on custom cards, named after the MIAM", async () => {
    const user = userEvent.setup();
    const a = mine("Alpha");
    const actions = setup([a, mine("Beta")], a.id);
    const buttons = screen
      .getAllByRole("button", { name: /Alpha$/ })
      .map((b) => [b.getAttribute("aria-label"), b.textContent]);
    expect(buttons).toEqual([
      ["Modifier Alpha", "Modifier"],
      ["Dupliquer Alpha", "Dupliquer"],
      ["Supprimer Alpha", "Supprimer"],
    ]);
    await user.click(screen.getByRole("button", { name: "Modifier Alpha" }));
    expect(actions.onEdit).toHaveBeenCalledWith(a);
    await user.click(screen.getByRole("button", { name: "Dupliquer Le Pote" }));
    expect(actions.onDuplicate.mock.calls[0]?.[0].id).toBe("pote");
    await user.click(screen.getByRole("button", { name: "+ Nouveau MIAM" }));
    expect(actions.onCreate).toHaveBeenCalledOnce();
  });

  it("marks the active card and selects a card from its main area", async () => {
    const user = userEvent.setup();
    const actions = setup([], "brit", "en");
    const brit = screen.getByRole("button", { name: /^The Brit/ });
    expect(brit.getAttribute("aria-pressed")).toBe("true");
    expect(brit.textContent).toContain("« British English, old chap »");
    expect(brit.textContent).toContain("● active");
    expect(brit.closest(".gallery-card")?.classList.contains("gallery-card--active")).toBe(true);
    await user.click(screen.getByRole("button", { name: /^Le Pote/ }));
    expect(actions.onSelect.mock.calls[0]?.[0].id).toBe("pote");
  });

  it("asks before deleting, for the last card asked only, and cancels without deleting", async () => {
    const user = userEvent.setup();
    const a = mine("Alpha");
    const b = mine("Beta");
    const actions = setup([a, b]);
    await user.click(screen.getByRole("button", { name: "Supprimer Alpha" }));
    await user.click(screen.getByRole("button", { name: "Supprimer Beta" }));
    const dialogs = screen.getAllByRole("alertdialog");
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]?.getAttribute("aria-labelledby")).toBe("miam-delete-confirm-text");
    expect(
      screen.getByRole("alertdialog", { name: "Supprimer Beta ? Cette action est irréversible." }),
    ).toBeTruthy();
    // The panel takes the focus on its safe button.
    expect(document.activeElement?.textContent).toBe("Annuler");

    await user.click(within(dialogs[0] as HTMLElement).getByRole("button", { name: "Annuler" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(actions.onDelete).not.toHaveBeenCalled();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Supprimer Beta");

    await user.click(screen.getByRole("button", { name: "Supprimer Alpha" }));
    await user.click(
      within(screen.getByRole("alertdialog")).getByRole("button", { name: "Supprimer" }),
    );
    expect(actions.onDelete).toHaveBeenCalledExactlyOnceWith(a);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement?.textContent).toBe("+ Nouveau MIAM");
  });

  it("Escape closes the confirmation without deleting and gives the focus back", async () => {
    const user = userEvent.setup();
    const actions = setup([mine("Alpha")]);
    await user.click(screen.getByRole("button", { name: "Supprimer Alpha" }));
    expect(document.activeElement?.textContent).toBe("Annuler");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(actions.onDelete).not.toHaveBeenCalled();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Supprimer Alpha");
  });

  it("keeps the cards usable while the confirmation is shown", async () => {
    const user = userEvent.setup();
    const actions = setup([mine("Alpha")]);
    await user.click(screen.getByRole("button", { name: "Supprimer Alpha" }));
    await user.click(screen.getByRole("button", { name: /^Le Costard/ }));
    expect(actions.onSelect).toHaveBeenCalledOnce();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });
});
