import { cleanup, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { builtinMiams, defaultMiam } from "../miams/builtins";
import { createBlankMiam } from "../miams/miam";
import { initialRewriteState, type RewriteState } from "../rewrite/rewrite";
import { HomeView } from "./HomeView";
import { MiamAvatar } from "./MiamAvatar";
import { QuickMiamBar } from "./QuickMiamBar";
import { renderIn } from "./test-support/render";

afterEach(cleanup);

const state = (patch: Partial<RewriteState>): RewriteState => ({
  ...initialRewriteState,
  ...patch,
});
const costard = builtinMiams.find((m) => m.id === "costard") ?? defaultMiam;

describe("home view", () => {
  it.each([
    ["idle", state({}), "Ready", null],
    ["processing", state({ status: "processing" }), "Processing…", null],
    [
      "success",
      state({ status: "success", messageKey: "home.successMessage" }),
      "Success",
      "Text replaced.",
    ],
    [
      "openai_error with detail",
      state({
        status: "error",
        messageKey: "errors.openai.openai_error",
        messageDetail: "model not found",
      }),
      "Error",
      "OpenAI error. model not found",
    ],
    [
      "rate_limit ignores the detail",
      state({
        status: "error",
        messageKey: "errors.openai.rate_limit",
        messageDetail: "slow down",
      }),
      "Error",
      "OpenAI quota or rate limit reached.",
    ],
    [
      "no selection",
      state({ status: "error", messageKey: "errors.rewrite.no_selection" }),
      "Error",
      "No text selected.",
    ],
  ])("status %s", (_name, rewriteState, label, message) => {
    renderIn("en", <HomeView miam={defaultMiam} rewriteState={rewriteState} />);
    const badge = screen.getByRole("status");
    expect(badge.getAttribute("aria-live")).toBe("polite");
    expect(badge.className).toContain(`status-badge--${rewriteState.status}`);
    expect(badge.querySelector(".status-badge__label")?.textContent).toBe(label);
    const shown = badge.querySelector(".status-badge__success, .status-badge__error");
    expect(shown?.textContent ?? null).toBe(message);
  });

  it("shows the official promise in the UI language and the name untranslated", () => {
    const { rerenderIn } = renderIn(
      "en",
      <HomeView miam={costard} rewriteState={initialRewriteState} />,
    );
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Le Costard");
    expect(screen.getByText("« Professional, crisp, no missteps »")).toBeTruthy();
    expect(screen.getByText("Le Costard is ready")).toBeTruthy();
    rerenderIn("fr");
    expect(screen.getByText("« Pro, net, sans faux pas »")).toBeTruthy();
    expect(screen.getByText("Le Costard est prêt")).toBeTruthy();
  });

  it("shows empty guillemets for an empty promise and user text as plain text", () => {
    const miam = { ...createBlankMiam(), name: "<img src=x onerror=alert(1)>", promise: "" };
    const { container } = renderIn(
      "fr",
      <HomeView miam={miam} rewriteState={initialRewriteState} />,
    );
    expect(container.querySelector(".miam-card__promise")?.textContent).toBe("«  »");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(
      "<img src=x onerror=alert(1)>",
    );
    expect(container.querySelector(".miam-card img")).toBeNull();
  });

  it("draws a model answer with markup as text", () => {
    const { container } = renderIn(
      "fr",
      <HomeView
        miam={defaultMiam}
        rewriteState={state({
          status: "error",
          messageKey: "errors.openai.openai_error",
          messageDetail: "<b>x</b>",
        })}
      />,
    );
    expect(container.querySelector(".status-badge__error")?.textContent).toBe(
      "Erreur OpenAI. <b>x</b>",
    );
    expect(container.querySelector(".status-badge b")).toBeNull();
  });

  it("hints the shortcut in a key cap", () => {
    const { container } = renderIn(
      "en",
      <HomeView miam={defaultMiam} rewriteState={initialRewriteState} />,
    );
    const hint = container.querySelector(".home-view__hint");
    expect(hint?.textContent).toBe("Select some text,then press Ctrl+Alt+E");
    expect(hint?.querySelector("br")).toBeTruthy();
    expect(hint?.querySelector("kbd")?.textContent).toBe("Ctrl+Alt+E");
  });
});

describe("quick MIAM bar", () => {
  it("lists every MIAM in order, names each, and marks the active one", () => {
    const custom = Array.from({ length: 20 }, (_, i) => ({
      ...createBlankMiam(),
      name: `Perso ${i + 1}`,
    }));
    const all = [...builtinMiams, ...custom];
    renderIn("fr", <QuickMiamBar miams={all} activeId="brit" onSelect={() => {}} />);
    const bar = screen.getByRole("toolbar", { name: "Changer de MIAM" });
    const buttons = bar.querySelectorAll("button");
    expect(buttons).toHaveLength(26);
    expect(buttons[0]?.getAttribute("aria-label")).toBe("Le Teckos");
    expect(buttons[25]?.getAttribute("title")).toBe("Perso 20");
    const pressed = bar.querySelectorAll("[aria-pressed=true]");
    expect(pressed).toHaveLength(1);
    expect(pressed[0]?.className).toContain("quick-miam-bar__btn--active");
    expect(pressed[0]?.getAttribute("aria-label")).toBe("The Brit");
  });
});

describe("MIAM avatar", () => {
  const blank = createBlankMiam();
  it.each([
    ["an official MIAM", defaultMiam, "img", undefined],
    [
      "an unknown mascot",
      { ...blank, name: "dragon", visual: { kind: "mascot" as const, mascotId: "dragon" } },
      "initial",
      "D",
    ],
    ["an emoji", { ...blank, visual: { kind: "emoji" as const, emoji: "😎" } }, "emoji", "😎"],
    ["no visual", { ...blank, name: " élodie", visual: { kind: "none" as const } }, "initial", "É"],
    ["a blank name", { ...blank, name: "  ", visual: { kind: "none" as const } }, "initial", "?"],
  ])("for %s", (_name, miam, kind, text) => {
    const { container } = renderIn("fr", <MiamAvatar miam={miam} size="sm" className="extra" />);
    const avatar = container.firstElementChild as HTMLElement;
    expect(avatar.className.split(" ").slice(0, 3)).toEqual([
      "miam-avatar",
      "miam-avatar--sm",
      "extra",
    ]);
    expect(avatar.getAttribute("aria-hidden")).toBe("true");
    expect(avatar.style.getPropertyValue("--miam-color")).toBe(miam.color);
    expect(avatar.classList.contains("miam-avatar--initial")).toBe(kind === "initial");
    if (kind === "img") {
      const img = avatar.querySelector("img");
      expect(img?.getAttribute("alt")).toBe("");
      expect(img?.getAttribute("src")).toMatch(/teckos.*\.png$/);
    } else {
      expect(avatar.textContent).toBe(text);
    }
  });
});
