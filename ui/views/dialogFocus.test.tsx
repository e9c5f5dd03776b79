import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { createLocaleContext } from "../i18n/i18n";
import { createBlankMiam } from "../miams/miam";
import { DiscardDialog } from "./DiscardDialog";
import { LocalizationContext } from "./i18n-context";
import { MiamsView } from "./MiamsView";

// Rendered without the testing library's act(), which would flush effects and hide a focus that
// only moves after the next frame: a key pressed in between would reach the view behind.
const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

const fr = (ui: preact.ComponentChildren) =>
  render(
    <LocalizationContext.Provider value={createLocaleContext("fr")}>
      {ui}
    </LocalizationContext.Provider>,
    root,
  );
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("a question takes the focus as it appears", () => {
  it("the unsaved-changes question, on Keep editing", () => {
    fr(<DiscardDialog onKeep={() => {}} onDiscard={() => {}} />);
    expect(document.activeElement?.textContent).toBe("Continuer l’édition");
  });

  it("the delete question, on Cancel", async () => {
    const alpha = { ...createBlankMiam(), name: "Alpha", mission: "m" };
    const none = () => {};
    fr(
      <MiamsView
        activeId="teckos"
        customMiams={[alpha]}
        onSelect={none}
        onCreate={none}
        onEdit={none}
        onDuplicate={none}
        onDelete={none}
      />,
    );
    root.querySelector<HTMLButtonElement>('[aria-label="Supprimer Alpha"]')?.click();
    await settle();
    expect(root.querySelector(".miams-view__confirm")).not.toBeNull();
    expect(document.activeElement?.textContent).toBe("Annuler");
  });
});
