import { cleanup, screen, waitFor } from "@testing-library/preact";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { DesktopCapabilities } from "../host/bridge";
import { DesktopDiagnostics } from "./DesktopDiagnostics";
import { renderIn } from "./test-support/render";

interface Call {
  command: string;
  args: unknown;
}

/**
 * A bridge that answers `desktop.capabilities` with `found` and records the
 * calls; `others` answers further commands (an Error is thrown).
 */
function installBridge(
  found: DesktopCapabilities | Error,
  others: Record<string, DesktopCapabilities | Error> = {},
) {
  const calls: Call[] = [];
  window.__QUILLET__ = {
    invoke: async (command: string, args?: unknown) => {
      calls.push({ command, args });
      if (command === "desktop.capabilities") {
        if (found instanceof Error) throw found;
        return found;
      }
      const answer = others[command];
      if (answer instanceof Error) throw answer;
      if (answer) return answer;
      throw new Error(`Commande inconnue : ${command}`);
    },
    listen: async () => () => {},
  };
  return calls;
}

afterEach(() => {
  cleanup();
  delete (window as { __QUILLET__?: unknown }).__QUILLET__;
});

const x11: DesktopCapabilities = {
  session: "x11",
  desktop: "XFCE",
  shortcut: { available: true, mechanism: "XGrabKey" },
  keys: { available: true, mechanism: "XTest" },
  clipboard: { available: true, mechanism: "CLIPBOARD (X11)" },
  triggerCommand: "/usr/bin/quillet --trigger",
};

const gnome: DesktopCapabilities = {
  session: "wayland",
  desktop: "GNOME",
  shortcut: { available: false, mechanism: "aucun raccourci global offert" },
  keys: { available: false, mechanism: "pas de clavier virtuel" },
  clipboard: { available: false, mechanism: "pas de data-control" },
  triggerCommand: "/usr/bin/quillet --trigger",
};

describe("desktop diagnostics", () => {
  it("lists the three facilities with their state and mechanism, and no binding help on X11", async () => {
    installBridge(x11);
    renderIn("en", <DesktopDiagnostics />);
    const lines = await screen.findAllByRole("listitem");
    expect(lines.map((l) => l.textContent)).toEqual([
      "Shortcut: availableXGrabKey",
      "Simulated key strokes: availableXTest",
      "Clipboard: availableCLIPBOARD (X11)",
    ]);
    expect(lines.map((l) => l.className.split("--")[1])).toEqual([
      "available",
      "available",
      "available",
    ]);
    expect(screen.queryByText("/usr/bin/quillet --trigger")).toBeNull();
  });

  it("on a desktop that offers nothing, asks for a binding, says where, and copies the command", async () => {
    const calls = installBridge(gnome);
    // After user-event's setup, which puts a clipboard of its own in place.
    const user = userEvent.setup();
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void written.push(text) },
    });
    renderIn("fr", <DesktopDiagnostics />);
    expect(await screen.findByText("/usr/bin/quillet --trigger")).toBeTruthy();
    expect(screen.getByText(/associez Ctrl\+Alt\+E à cette commande/)).toBeTruthy();
    expect(screen.getByText(/^GNOME : Paramètres → Clavier/)).toBeTruthy();
    expect(screen.getByText(/^KDE : /)).toBeTruthy();
    expect(screen.getByText(/^sway : bindsym/)).toBeTruthy();
    const lines = screen.getAllByRole("listitem").map((l) => l.textContent);
    expect(lines.slice(0, 3)).toEqual([
      "Raccourci : manquantaucun raccourci global offert",
      "Frappes simulées : manquantpas de clavier virtuel",
      "Presse-papiers : manquantpas de data-control",
    ]);
    expect(screen.getByText(/échoue avec un message qui nomme ce qui manque/)).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Copier" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Copié" })).toBeTruthy());
    expect(written).toEqual(["/usr/bin/quillet --trigger"]);
    // The host's clipboard stays the capture's own.
    expect(calls.map((c) => c.command)).toEqual(["desktop.capabilities"]);
  });

  it("selects the command for Ctrl+C when the page may not write the clipboard", async () => {
    installBridge(gnome);
    const user = userEvent.setup();
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error("NotAllowedError")) },
    });
    renderIn("en", <DesktopDiagnostics />);
    await screen.findByText("/usr/bin/quillet --trigger");
    await user.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() =>
      expect(window.getSelection()?.toString()).toBe("/usr/bin/quillet --trigger"),
    );
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("on GNOME 43, writes and removes the custom keybinding on the user's clicks", async () => {
    const gnome43: DesktopCapabilities = {
      ...gnome,
      shortcut: { available: false, mechanism: "raccourci personnalisé de GNOME à créer" },
      keys: { available: true, mechanism: "interface RemoteDesktop de Mutter" },
      clipboard: { available: true, mechanism: "interface RemoteDesktop de Mutter" },
      focus: { available: false, mechanism: "GNOME ne dit pas quelle fenêtre a le focus" },
      gnomeKeybinding: { offered: true, set: false },
    };
    const set: DesktopCapabilities = {
      ...gnome43,
      shortcut: { available: true, mechanism: "raccourci personnalisé de GNOME" },
      gnomeKeybinding: { offered: true, set: true },
    };
    const calls = installBridge(gnome43, {
      "desktop.set_keybinding": set,
      "desktop.remove_keybinding": new Error("les réglages de raccourcis de GNOME manquent"),
    });
    const user = userEvent.setup();
    renderIn("fr", <DesktopDiagnostics />);
    await user.click(await screen.findByRole("button", { name: "Configurer Ctrl+Alt+E" }));
    await screen.findByRole("button", { name: "Retirer le raccourci" });
    const lines = screen.getAllByRole("listitem").map((l) => l.textContent);
    expect(lines.slice(0, 4)).toEqual([
      "Raccourci : disponibleraccourci personnalisé de GNOME",
      "Frappes simulées : disponibleinterface RemoteDesktop de Mutter",
      "Presse-papiers : disponibleinterface RemoteDesktop de Mutter",
      "Vérification de la fenêtre : manquantGNOME ne dit pas quelle fenêtre a le focus",
    ]);
    // The keybinding replaces the manual binding's instructions; a missing
    // window check alone is no failure to warn about.
    expect(screen.queryByText(/associez Ctrl\+Alt\+E à cette commande/)).toBeNull();
    expect(screen.queryByText(/échoue avec un message/)).toBeNull();
    await user.click(screen.getByRole("button", { name: "Retirer le raccourci" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "les réglages de raccourcis de GNOME manquent",
    );
    expect(calls.map((c) => c.command)).toEqual([
      "desktop.capabilities",
      "desktop.set_keybinding",
      "desktop.remove_keybinding",
    ]);
  });

  it("shows nothing when the host cannot tell", async () => {
    const calls = installBridge(new Error("command desktop.capabilities not found"));
    const { container } = renderIn("en", <DesktopDiagnostics />);
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(container.textContent).toBe("");
  });
});
