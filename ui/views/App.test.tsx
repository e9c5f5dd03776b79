import { screen, waitFor, within } from "@testing-library/preact";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultMiam } from "../miams/builtins";
import { customMiam, settingsFile, startApp, stopApp } from "./test-support/app";

afterEach(stopApp);

// Whole flows driven click by click; a busy machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

const nav = () => within(screen.getByRole("navigation", { name: "Navigation principale" }));
const navButton = (name: string) => nav().getByRole("button", { name: new RegExp(name) });
const gallery = () => within(screen.getByRole("region", { name: "MIAMs" }));

function rewrite(host: Awaited<ReturnType<typeof startApp>>, text = "Bonjour") {
  host.emit("rewrite-request", { text, startedAtMs: Date.now() });
}

describe("shell navigation", () => {
  it("marks the current view and shows the quick bar only under home and the gallery", async () => {
    const user = userEvent.setup();
    await startApp();
    expect(navButton("Accueil").getAttribute("aria-current")).toBe("page");
    expect(navButton("Accueil").className).toContain("bottom-nav__item--active");
    expect(screen.getByRole("toolbar", { name: "Changer de MIAM" })).toBeTruthy();

    await user.click(navButton("MIAMs"));
    expect(screen.getByRole("heading", { level: 1, name: "MIAMs" })).toBeTruthy();
    expect(screen.getByRole("toolbar")).toBeTruthy();

    await user.click(navButton("Réglages"));
    expect(screen.queryByRole("toolbar")).toBeNull();
    expect(navButton("Réglages").getAttribute("aria-current")).toBe("page");
    expect(navButton("Accueil").hasAttribute("aria-current")).toBe(false);
  });

  it("keeps the editor's unsaved changes when Create is pressed again, and starts blank after leaving", async () => {
    const user = userEvent.setup();
    await startApp();
    await user.click(navButton("Créer"));
    const name = screen.getByLabelText("Nom") as HTMLInputElement;
    await user.type(name, "Brouillon");
    await user.click(navButton("Créer"));
    expect((screen.getByLabelText("Nom") as HTMLInputElement).value).toBe("Brouillon");

    // Leaving with unsaved changes asks first; Escape keeps editing.
    await user.click(navButton("Accueil"));
    const question = screen.getByRole("alertdialog", { name: /Abandonner les modifications/ });
    expect(document.activeElement?.textContent).toBe("Continuer l’édition");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect((screen.getByLabelText("Nom") as HTMLInputElement).value).toBe("Brouillon");
    expect(question.isConnected).toBe(false);

    await user.click(navButton("Accueil"));
    await user.click(screen.getByRole("button", { name: "Abandonner" }));
    expect(navButton("Accueil").getAttribute("aria-current")).toBe("page");
    await user.click(navButton("Créer"));
    expect((screen.getByLabelText("Nom") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("heading", { level: 1, name: "Créer un MIAM" })).toBeTruthy();
  });

  it("keeps an edited MIAM's changes when Create is pressed while editing it", async () => {
    const user = userEvent.setup();
    const id = "custom-11111111-1111-4111-8111-111111111111";
    await startApp({
      stores: {
        "miam-store.json": { activeMiamId: "teckos", customMiams: [customMiam(id, "Mon MIAM")] },
      },
    });
    await user.click(navButton("MIAMs"));
    await user.click(screen.getByRole("button", { name: "Modifier Mon MIAM" }));
    expect(navButton("Créer").getAttribute("aria-current")).toBe("page");
    await user.type(screen.getByLabelText("Nom"), " bis");
    await user.click(navButton("Créer"));
    expect((screen.getByLabelText("Nom") as HTMLInputElement).value).toBe("Mon MIAM bis");
    expect(screen.getByRole("heading", { level: 1, name: "Modifier Mon MIAM bis" })).toBeTruthy();
  });

  it("applies the stored theme to both root attributes and switches them together", async () => {
    const user = userEvent.setup();
    await startApp({ stores: settingsFile({ theme: "dark" }) });
    const root = document.documentElement;
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(root.getAttribute("data-effective-theme")).toBe("dark");
    await user.click(navButton("Réglages"));
    await user.click(screen.getByRole("radio", { name: "Clair" }));
    await waitFor(() => expect(root.getAttribute("data-theme")).toBe("light"));
    expect(root.getAttribute("data-effective-theme")).toBe("light");
  });
});

describe("accessibility gate", () => {
  it("replaces home, gallery and editor but not the settings, hides the quick bar, keeps the navigation", async () => {
    const user = userEvent.setup();
    const host = await startApp({ trusted: false });
    const gateTitle = () => screen.queryByRole("heading", { name: "Accès Accessibilité requis" });
    await waitFor(() => expect(gateTitle()).toBeTruthy());
    expect(screen.queryByRole("toolbar")).toBeNull();
    for (const view of ["MIAMs", "Créer"]) {
      await user.click(navButton(view));
      expect(gateTitle()).toBeTruthy();
    }
    await user.click(navButton("Réglages"));
    expect(gateTitle()).toBeNull();
    expect(screen.getByRole("heading", { level: 1, name: "Réglages" })).toBeTruthy();

    await user.click(navButton("Accueil"));
    await user.click(screen.getByRole("button", { name: "Ouvrir les Réglages système" }));
    expect(host.callsOf("open_accessibility_settings")).toHaveLength(1);

    // Access granted outside: the next focus of the window removes the gate.
    host.state.trusted = true;
    window.dispatchEvent(new Event("focus"));
    await waitFor(() => expect(gateTitle()).toBeNull());
    expect(screen.getByRole("toolbar")).toBeTruthy();
  });

  it("never shows the gate when the check itself fails", async () => {
    await startApp({ trusted: "fail" });
    window.dispatchEvent(new Event("focus"));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByRole("heading", { name: "Accès Accessibilité requis" })).toBeNull();
    expect(screen.getByText("Prêt")).toBeTruthy();
  });
});

describe("rewrite status and key badge", () => {
  const badge = () => document.querySelector(".api-key-badge")?.textContent;

  it.each([
    ["a success", { mode: "success" as const }, "Connexion opérationnelle"],
    ["an invalid key", { mode: 401 }, "Clé refusée"],
    ["a server error", { mode: 500 }, "Clé enregistrée"],
  ])("after %s the badge reads %s", async (_label, openai, expected) => {
    const user = userEvent.setup();
    const host = await startApp({ storedKey: "sk-test-123456", openai });
    rewrite(host);
    await waitFor(() =>
      expect(document.querySelector(".status-badge--processing, .status-badge--idle")).toBeNull(),
    );
    await user.click(navButton("Réglages"));
    expect(badge()).toBe(expected);
  });

  it("shows the outcome of a rewrite on the home view and what was pasted", async () => {
    const host = await startApp({
      storedKey: "sk-test-123456",
      openai: { mode: "success", text: "Salut." },
    });
    rewrite(host, "  Bonjour  ");
    await screen.findByText("Texte remplacé.");
    expect(screen.getByText("Succès")).toBeTruthy();
    expect(host.state.pasted).toEqual(["Salut."]);
  });

  it("redraws a message already on screen when the language changes", async () => {
    const user = userEvent.setup();
    const host = await startApp();
    host.emit("rewrite-capture-error", {
      message: "vide",
      code: "no_selection",
      startedAtMs: Date.now(),
    });
    await screen.findByText("Aucun texte sélectionné.");
    expect(screen.queryByRole("button", { name: "Ouvrir Réglages → Bureau" })).toBeNull();
    await user.click(navButton("Réglages"));
    await user.click(screen.getByRole("radio", { name: "English" }));
    await user.click(await screen.findByRole("button", { name: /Home/ }));
    expect(screen.getByText("No text selected.")).toBeTruthy();
    expect(screen.getByText("Error")).toBeTruthy();
  });

  it("a refused permission says so and leads to Settings → Desktop", async () => {
    const user = userEvent.setup();
    const host = await startApp({
      desktop: {
        session: "wayland",
        desktop: "GNOME",
        shortcut: { available: true, mechanism: "portail GlobalShortcuts" },
        keys: { available: false, mechanism: "portail RemoteDesktop refusé" },
        clipboard: { available: true, mechanism: "portail Clipboard" },
        triggerCommand: "quillet --trigger",
      },
    });
    host.emit("rewrite-capture-error", {
      message: "l'autorisation de contrôle à distance a été refusée",
      code: "permission_refused",
      startedAtMs: Date.now(),
    });
    await screen.findByText(
      "Le bureau a refusé à quillet le contrôle du clavier. Relancez quillet pour le redemander.",
    );
    expect(screen.queryByText("Aucun texte sélectionné.")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Ouvrir Réglages → Bureau" }));
    const title = await screen.findByRole("heading", { name: "Bureau" });
    await waitFor(() => expect(document.activeElement).toBe(title));
  });

  it.each([
    ["Escape from another view", "escape"],
    ["the badge's cancel button", "button"],
  ])("a rewrite in flight shows everywhere and is called off by %s", async (_label, how) => {
    const user = userEvent.setup();
    const host = await startApp({ storedKey: "sk-test-123456", openai: { mode: "hold" } });
    rewrite(host);
    await screen.findByText("En cours…");
    await waitFor(() => expect(document.title).toBe("● quillet"));
    if (how === "escape") {
      await user.click(navButton("Réglages"));
      expect(navButton("Accueil").textContent).toContain("réécriture en cours");
      await user.keyboard("{Escape}");
      await user.click(navButton("Accueil"));
    } else {
      await user.click(screen.getByRole("button", { name: "Annuler la réécriture" }));
    }
    await screen.findByText("Prêt");
    await waitFor(() => expect(document.title).toBe("quillet"));
    expect(navButton("Accueil").textContent).not.toContain("réécriture en cours");
    host.releaseOpenAi();
    await waitFor(() => expect(host.callsOf("http.cancel")).toHaveLength(1));
    expect(host.state.pasted).toEqual([]);
    expect(screen.getByText("Prêt")).toBeTruthy();
  });

  it("keeps the settings and the active MIAM when the keyring cannot be read", async () => {
    const user = userEvent.setup();
    const id = "custom-22222222-2222-4222-8222-222222222222";
    const host = await startApp({
      failing: ["credentials.get_api_key"],
      stores: {
        ...settingsFile({ theme: "dark", locale: "en" }),
        "miam-store.json": { activeMiamId: id, customMiams: [customMiam(id, "Mon MIAM")] },
      },
    });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(screen.getByRole("heading", { level: 1, name: "Mon MIAM" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: /Settings/ }));
    expect(badge()).toBe("Key unreadable");
    // The next change writes the user's record, not the defaults.
    await user.selectOptions(screen.getByLabelText("Model"), "gpt-4.1");
    await waitFor(() =>
      expect(host.saved["settings-store.json"]).toMatchObject({
        theme: "dark",
        locale: "en",
        openaiModel: "gpt-4.1",
      }),
    );
  });

  it("serves a request that arrives before loading ends with the default MIAM", async () => {
    const { installHost } = await import("./test-support/app");
    const { render } = await import("@testing-library/preact");
    const { App } = await import("./App");
    const host = installHost({
      storedKey: "sk-test-123456",
      latencyMs: 5,
      stores: { "miam-store.json": { activeMiamId: "brit", customMiams: [] } },
    });
    render(<App />);
    expect(screen.getByText("Chargement…")).toBeTruthy();
    await waitFor(() => expect(host.listeners("rewrite-request")).toBe(1));
    rewrite(host, "Bonjour");
    await screen.findByText("Texte remplacé.");
    const request = host.callsOf("http.fetch")[0]?.args as { body: string };
    const system: string = JSON.parse(request.body).messages[0].content;
    expect(system).toContain(defaultMiam.mission.trim());
    expect(system).not.toContain("britannique");
  });
});

describe("actions on MIAMs", () => {
  const id = "custom-22222222-2222-4222-8222-222222222222";
  const other = "custom-33333333-3333-4333-8333-333333333333";

  it("deleting the active custom MIAM activates teckos and stores its id", async () => {
    const user = userEvent.setup();
    const host = await startApp({
      stores: {
        "miam-store.json": {
          activeMiamId: id,
          customMiams: [customMiam(id, "Actif"), customMiam(other, "Autre")],
        },
      },
    });
    await user.click(navButton("MIAMs"));
    await user.click(screen.getByRole("button", { name: "Supprimer Actif" }));
    const dialog = screen.getByRole("alertdialog", {
      name: "Supprimer Actif ? Cette action est irréversible.",
    });
    await user.click(within(dialog).getByRole("button", { name: "Supprimer" }));
    await waitFor(() => expect(screen.queryByText("Actif")).toBeNull());
    const teckos = gallery().getByRole("button", { name: /^Le Teckos/, pressed: true });
    expect(teckos.textContent).toContain("● actif");
    expect(
      screen.getByRole("toolbar").querySelector("[aria-pressed=true]")?.getAttribute("aria-label"),
    ).toBe("Le Teckos");
    await waitFor(() => expect(host.saved["miam-store.json"]?.activeMiamId).toBe("teckos"));
    expect(
      (host.saved["miam-store.json"]?.customMiams as { id: string }[] | undefined)?.map(
        (m) => m.id,
      ),
    ).toEqual([other]);
  });

  it("deleting another MIAM leaves the active one", async () => {
    const user = userEvent.setup();
    const host = await startApp({
      stores: {
        "miam-store.json": {
          activeMiamId: id,
          customMiams: [customMiam(id, "Actif"), customMiam(other, "Autre")],
        },
      },
    });
    await user.click(navButton("MIAMs"));
    await user.click(screen.getByRole("button", { name: "Supprimer Autre" }));
    await user.click(
      within(screen.getByRole("alertdialog")).getByRole("button", { name: "Supprimer" }),
    );
    await waitFor(() => expect(screen.queryByText("Autre")).toBeNull());
    expect(host.saved["miam-store.json"]?.activeMiamId).toBe(id);
    expect(gallery().getByRole("button", { name: /^Actif/, pressed: true })).toBeTruthy();
  });

  it("saving from the editor stores the MIAM, activates it and shows the gallery", async () => {
    const user = userEvent.setup();
    const host = await startApp();
    await user.click(navButton("Créer"));
    await user.type(screen.getByLabelText("Nom"), "  Le Nouveau ");
    await user.type(screen.getByRole("textbox", { name: "Ce qu'il fait pour vous" }), "Réécris");
    await user.click(screen.getByRole("button", { name: "Enregistrer" }));
    await screen.findByRole("heading", { level: 1, name: "MIAMs" });
    const stored = host.saved["miam-store.json"] as {
      activeMiamId: string;
      customMiams: { id: string; name: string }[];
    };
    expect(stored.customMiams.map((m) => m.name)).toEqual(["Le Nouveau"]);
    expect(stored.activeMiamId).toBe(stored.customMiams[0]?.id);
    expect(gallery().getByRole("button", { name: /^Le Nouveau/, pressed: true })).toBeTruthy();
  });

  it("choosing a quick-bar button activates that MIAM on the hero card and stores it", async () => {
    const user = userEvent.setup();
    const host = await startApp();
    await user.click(screen.getByRole("button", { name: "Le Costard" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Le Costard");
    expect(screen.getByRole("button", { name: "Le Costard" }).getAttribute("aria-pressed")).toBe(
      "true",
    );
    await waitFor(() => expect(host.saved["miam-store.json"]?.activeMiamId).toBe("costard"));
  });
});

describe("update banner", () => {
  const update = { version: "0.5.0", currentVersion: "0.4.1", date: null, body: null };

  it("offers a newer version, reports a failed install, and goes away with Later", async () => {
    const user = userEvent.setup();
    const host = await startApp({ update, installFails: true });
    // The version is a piece of its own, never broken across lines.
    const banner = await waitFor(() => {
      const title = document.querySelector(".update-banner__title");
      expect(title?.textContent).toBe("Version 0.5.0 disponible");
      return title as Element;
    });
    expect(banner.querySelector(".update-banner__version")?.textContent).toBe("0.5.0");
    expect(banner.closest("[role=status]")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Mettre à jour" }));
    await screen.findByText("L’installation a échoué. Réessayez plus tard.");
    expect(host.callsOf("process.restart")).toHaveLength(0);
    await user.click(screen.getByRole("button", { name: "Plus tard" }));
    expect(document.querySelector(".update-banner")).toBeNull();
  });

  it("installs and restarts", async () => {
    const user = userEvent.setup();
    const host = await startApp({ update });
    await user.click(await screen.findByRole("button", { name: "Mettre à jour" }));
    await waitFor(() => expect(host.callsOf("process.restart")).toHaveLength(1));
    expect(screen.getByText("Installation…")).toBeTruthy();
  });
});

describe("start-up", () => {
  it("asks for the MIAMs, the settings and the stored key while the server in use is still being read", async () => {
    const { installHost } = await import("./test-support/app");
    const { render } = await import("@testing-library/preact");
    const { App } = await import("./App");
    const host = installHost({ storedKey: "sk-test-123456" });
    let answerServer!: () => void;
    const serverAnswer = new Promise<void>((resolve) => {
      answerServer = resolve;
    });
    const bridge = host.bridge;
    window.__QUILLET__ = {
      ...bridge,
      invoke: (async (command: string, args?: unknown) => {
        if (command === "endpoint.get") await serverAnswer;
        return bridge.invoke(command as never, args as never);
      }) as typeof bridge.invoke,
    };
    render(<App />);
    await waitFor(() => expect(host.callsOf("credentials.get_api_key")).toHaveLength(1));
    await waitFor(() => expect(host.callsOf("store.entries").length).toBeGreaterThan(0));
    // The environment key is OpenAI's alone: it waits for the server's answer.
    expect(host.callsOf("get_openai_env_key")).toHaveLength(0);
    expect(screen.getByText("Chargement…")).toBeTruthy();

    answerServer();
    await screen.findByRole("navigation");
    expect(host.callsOf("get_openai_env_key")).toHaveLength(1);
  });

  it.each([
    ["an official MIAM: its mascot", "teckos", true],
    ["a MIAM shown with an emoji: nothing", "mine", false],
  ])(
    "remembers the home view's image for the next start, for %s",
    async (_label, active, image) => {
      await startApp({
        stores: {
          "miam-store.json": {
            activeMiamId: active,
            customMiams: [customMiam("mine", "Mon MIAM")],
          },
        },
      });
      const shown = document.querySelector<HTMLImageElement>(".home-view .miam-card__avatar img");
      expect(shown !== null).toBe(image);
      await waitFor(() =>
        expect(localStorage.getItem("quillet-avatar")).toBe(shown?.getAttribute("src") ?? ""),
      );
    },
  );
});
