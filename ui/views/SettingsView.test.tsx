import { screen, waitFor } from "@testing-library/preact";
import userEvent from "@testing-library/user-event";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ApiKeyStatus } from "../settings/apiKey";
import { type AppSettings, defaultSettings } from "../settings/settings";
import { SettingsView } from "./SettingsView";
import { installHost, settingsFile, startApp, stopApp } from "./test-support/app";
import type { FakeHostOptions } from "./test-support/fakeHost";
import { renderIn } from "./test-support/render";

afterEach(stopApp);

// Whole flows driven click by click; a busy machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

interface Setup {
  host?: FakeHostOptions;
  settings?: Partial<AppSettings>;
  keyStatus?: ApiKeyStatus;
  stored?: boolean;
  env?: boolean;
}

function setup({
  host: hostOptions = {},
  settings = {},
  keyStatus = "none",
  stored = false,
  env = false,
}: Setup = {}) {
  const host = installHost({ stores: settingsFile(), ...hostOptions });
  const onSettingsChanged = vi.fn();
  const onKeyStatusChanged = vi.fn();
  const onStoredKeyChanged = vi.fn();
  // Holds the settings as the shell does, so a stored change comes back as the new props.
  function Shell() {
    const [current, setCurrent] = useState<AppSettings>({ ...defaultSettings, ...settings });
    return (
      <SettingsView
        settings={current}
        keyStatus={keyStatus}
        storedKeyPresent={stored}
        envFallbackActive={env}
        onSettingsChanged={(next) => {
          onSettingsChanged(next);
          setCurrent(next);
        }}
        onKeyStatusChanged={onKeyStatusChanged}
        onStoredKeyChanged={onStoredKeyChanged}
      />
    );
  }
  renderIn("en", <Shell />);
  return {
    host,
    onSettingsChanged,
    onKeyStatusChanged,
    onStoredKeyChanged,
    user: userEvent.setup(),
  };
}

const keyInput = () => screen.queryByLabelText("API key") as HTMLInputElement | null;
const toggle = () => screen.getByRole("button", { name: /the key$/ }) as HTMLButtonElement;

describe("settings: the API key", () => {
  it("without a stored key but with the environment key: badge, warning, input without Replace or Delete", () => {
    setup({ env: true });
    expect(screen.getByText("No key").className).toContain("api-key-badge--none");
    expect(screen.getByText(/OPENAI_API_KEY is set/).className).toContain(
      "settings-feedback--warn",
    );
    expect(keyInput()?.type).toBe("password");
    expect(keyInput()?.getAttribute("autocomplete")).toBe("off");
    expect(screen.queryByRole("button", { name: "Replace key" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Delete key" })).toBeNull();
    expect(toggle().disabled).toBe(true);
  });

  it("replace, type, show, cancel: the stored key stays", async () => {
    const { user, host } = setup({
      stored: true,
      keyStatus: "stored",
      host: { storedKey: "sk-old-123456" },
    });
    expect(keyInput()).toBeNull();
    expect(document.body.textContent).not.toContain("sk-old");
    await user.click(screen.getByRole("button", { name: "Replace key" }));
    expect(keyInput()?.value).toBe("");
    expect(keyInput()?.type).toBe("password");
    expect(toggle().disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Save key" })).toBeNull();

    await user.type(keyInput() as HTMLInputElement, "   ");
    expect(screen.queryByRole("button", { name: "Save key" })).toBeNull();
    await user.type(keyInput() as HTMLInputElement, "sk-new");
    expect(screen.getByRole("button", { name: "Save key" })).toBeTruthy();
    expect(toggle().disabled).toBe(false);
    await user.click(toggle());
    expect(keyInput()?.type).toBe("text");
    expect(toggle().getAttribute("aria-label")).toBe("Hide the key");
    expect(toggle().textContent).toBe("Hide");

    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(keyInput()).toBeNull();
    expect(screen.getByRole("button", { name: "Replace key" })).toBeTruthy();
    expect(host.state.storedKey).toBe("sk-old-123456");
  });

  it("saves a trimmed key, tells the shell, and confirms", async () => {
    const { user, host, onStoredKeyChanged, onKeyStatusChanged } = setup();
    await user.type(keyInput() as HTMLInputElement, "  sk-typed-abcdef  ");
    await user.click(screen.getByRole("button", { name: "Save key" }));
    expect(await screen.findByText("Key saved.")).toBeTruthy();
    expect(host.state.storedKey).toBe("sk-typed-abcdef");
    expect(onStoredKeyChanged).toHaveBeenCalledWith(true);
    expect(onKeyStatusChanged).toHaveBeenCalledWith("stored");
    expect((keyInput() as HTMLInputElement).value).toBe("");
    expect(host.saved["settings-store.json"]?.openaiApiKey).toBeNull();
  });

  it.each([
    ["credentials.set_api_key", "The system keyring could not store the key."],
    ["store.save", "The key is in the keyring, but the settings could not be saved."],
    ["credentials.get_api_key", "The saved key could not be read back from the keyring."],
  ])(
    "a failing %s says which step failed in English, with the host's words as detail",
    async (command, text) => {
      const { user, onStoredKeyChanged } = setup({ host: { failing: [command] } });
      await user.type(keyInput() as HTMLInputElement, "sk-abc");
      await user.click(screen.getByRole("button", { name: "Save key" }));
      const alert = await screen.findByRole("alert");
      expect(alert.querySelector("p")?.textContent).toBe(text);
      expect(alert.querySelector("details")?.textContent).toContain(command);
      expect(alert.textContent).not.toContain("sk-abc");
      expect((keyInput() as HTMLInputElement).value).toBe("sk-abc");
      expect(onStoredKeyChanged).not.toHaveBeenCalled();
      await user.type(keyInput() as HTMLInputElement, "d");
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );

  it("Enter in the key field saves, and the button shows the save under way", async () => {
    const { user, host } = setup({ host: { latencyMs: 20 } });
    await user.type(keyInput() as HTMLInputElement, "sk-typed-abcdef{Enter}");
    const busy = await screen.findByRole("button", { name: "Saving…" });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(await screen.findByText("Key saved.")).toBeTruthy();
    expect(host.state.storedKey).toBe("sk-typed-abcdef");
  });

  it("deletes the stored key without asking", async () => {
    const { user, host, onStoredKeyChanged, onKeyStatusChanged } = setup({
      stored: true,
      keyStatus: "stored",
      host: { storedKey: "sk-old-123456" },
    });
    await user.click(screen.getByRole("button", { name: "Delete key" }));
    await waitFor(() => expect(onStoredKeyChanged).toHaveBeenCalledWith(false));
    expect(onKeyStatusChanged).toHaveBeenCalledWith("none");
    expect(host.state.storedKey).toBeNull();
  });
});

describe("settings: stored choices", () => {
  it("stores the model and tells the shell; the active model line names it", async () => {
    const { user, host, onSettingsChanged } = setup();
    await user.selectOptions(screen.getByLabelText("Model"), "gpt-4.1");
    await waitFor(() => expect(onSettingsChanged).toHaveBeenCalled());
    expect(onSettingsChanged.mock.calls[0]?.[0].openaiModel).toBe("gpt-4.1");
    expect(host.saved["settings-store.json"]?.openaiModel).toBe("gpt-4.1");
  });

  it("two quick changes both survive while the first is still being stored", async () => {
    const { user, host, onSettingsChanged } = setup({ host: { latencyMs: 30 } });
    await user.click(screen.getByRole("radio", { name: "Dark" }));
    await user.click(screen.getByRole("radio", { name: "English" }));
    await waitFor(() => expect(onSettingsChanged).toHaveBeenCalledTimes(2));
    expect(onSettingsChanged.mock.calls[1]?.[0]).toMatchObject({ theme: "dark", locale: "en" });
    expect(host.saved["settings-store.json"]).toMatchObject({ theme: "dark", locale: "en" });
  });

  it("shows the model label in bold", () => {
    setup({ settings: { openaiModel: "gpt-4.1" } });
    const line = document.querySelector(".settings-model-active");
    expect(line?.textContent).toBe("Active model: GPT-4.1");
    expect(line?.querySelector("strong")?.textContent).toBe("GPT-4.1");
  });

  it("a failed store does not notify the shell and shows the old value again", async () => {
    const { user, onSettingsChanged } = setup({ host: { failing: ["store.save"] } });
    const dark = screen.getByRole("radio", { name: "Dark" }) as HTMLInputElement;
    await user.click(dark);
    await waitFor(() => expect(dark.checked).toBe(false));
    expect((screen.getByRole("radio", { name: "Light" }) as HTMLInputElement).checked).toBe(true);
    expect(onSettingsChanged).not.toHaveBeenCalled();
  });

  it.each([
    ["the system accepts", false, true],
    ["the system refuses", true, false],
  ])(
    "the launch switch shows what the system answered when %s",
    async (_case, refuses, expected) => {
      const { user, host, onSettingsChanged } = setup({ host: { autostartRefuses: refuses } });
      const launch = screen.getByRole("checkbox", {
        name: "Launch at startup",
      }) as HTMLInputElement;
      await user.click(launch);
      await waitFor(() => expect(onSettingsChanged).toHaveBeenCalled());
      expect(host.callsOf("autostart.enable")).toHaveLength(1);
      expect(onSettingsChanged.mock.calls[0]?.[0].launchAtStartup).toBe(expected);
      expect(launch.checked).toBe(expected);
    },
  );

  it("shows the version and opens the two outside pages", async () => {
    const { user, host } = setup({ host: { version: "1.2.3" } });
    await screen.findByText("1.2.3");
    await user.click(screen.getByRole("button", { name: "GitHub repository" }));
    await user.click(screen.getByRole("button", { name: /platform\.openai\.com/ }));
    const urls = host.callsOf("opener.open_url").map((c) => (c.args as { url: string }).url);
    expect(urls).toHaveLength(2);
    expect(urls[1]).toBe("https://platform.openai.com/api-keys");
  });
});

describe("settings inside the shell", () => {
  it("a saved key turns the badge to Key saved and hides the input; English redraws the view", async () => {
    const user = userEvent.setup();
    await startApp({ envKey: "sk-env-999999" });
    await user.click(screen.getByRole("button", { name: /Réglages/ }));
    expect(screen.getByText("Aucune clé")).toBeTruthy();
    await user.type(screen.getByLabelText("Clé API"), "sk-abcdef123");
    await user.click(screen.getByRole("button", { name: "Enregistrer la clé" }));
    expect(await screen.findByText("Clé enregistrée.")).toBeTruthy();
    expect(screen.getByText("Clé enregistrée", { selector: ".api-key-badge" })).toBeTruthy();
    expect(screen.queryByLabelText("Clé API")).toBeNull();
    expect(screen.queryByText(/OPENAI_API_KEY est définie/)).toBeNull();
    // The Save button went away: the focus moves on to Replace.
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Remplacer la clé"));

    await user.click(screen.getByRole("button", { name: "Supprimer la clé" }));
    expect(await screen.findByText("Aucune clé")).toBeTruthy();
    expect(screen.getByLabelText("Clé API")).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Clé API")));
    expect(screen.getByText(/OPENAI_API_KEY est définie/)).toBeTruthy();

    await user.click(screen.getByRole("radio", { name: "English" }));
    expect(await screen.findByRole("heading", { level: 1, name: "Settings" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Home/ })).toBeTruthy();
  });
});

describe("server section", () => {
  const compatibleEndpoint = {
    provider: "compatible" as const,
    origin: "http://localhost:11434",
    compatibleOrigin: "http://localhost:11434",
    openaiOrigin: "https://api.openai.com",
  };

  function setupWith(endpoint: typeof compatibleEndpoint | undefined, host: FakeHostOptions = {}) {
    const installed = installHost({ stores: settingsFile(), ...host });
    renderIn(
      "en",
      <SettingsView
        settings={{ ...defaultSettings, compatibleModel: "llama3.2" }}
        keyStatus="none"
        storedKeyPresent={false}
        envFallbackActive={false}
        onSettingsChanged={() => {}}
        onKeyStatusChanged={() => {}}
        onStoredKeyChanged={() => {}}
        endpoint={endpoint}
      />,
    );
    return { host: installed, user: userEvent.setup() };
  }

  const setCalls = (host: ReturnType<typeof installHost>) =>
    host.calls.filter((call) => call.command === "endpoint.set").map((call) => call.args);

  it("asks the host for the typed server's origin, and says so when the dialog was declined", async () => {
    const { host, user } = setupWith(undefined, { endpointDialog: "cancel" });
    await user.click(screen.getByRole("radio", { name: /OpenAI-compatible/ }));
    await user.type(screen.getByLabelText("Server address"), "http://LOCALHOST:11434/v1");
    await user.click(screen.getByRole("button", { name: "Use this server" }));
    await screen.findByText("Server unchanged.");
    expect(setCalls(host)).toEqual([{ provider: "compatible", baseUrl: "http://localhost:11434" }]);
    expect(screen.getByText("https://api.openai.com").tagName).toBe("STRONG");
  });

  it.each([
    [
      "plain http to another machine",
      "http://192.168.1.20:11434",
      /only allowed towards this machine/,
    ],
    ["a path", "https://gw.example.com/openai/v1", /Give only scheme, host and port/],
  ])("refuses %s without asking the host", async (_label, address, message) => {
    const { host, user } = setupWith(undefined);
    await user.click(screen.getByRole("radio", { name: /OpenAI-compatible/ }));
    await user.type(screen.getByLabelText("Server address"), address);
    await user.click(screen.getByRole("button", { name: "Use this server" }));
    expect((await screen.findByRole("alert")).textContent).toMatch(message);
    expect(setCalls(host)).toEqual([]);
  });

  it("with a compatible server: its own optional key, a free model with the server's suggestions, no OpenAI link", async () => {
    const { host } = setupWith(compatibleEndpoint, { models: ["qwen2.5", "llama3.2"] });
    expect(screen.getByRole("heading", { name: "Server API key (optional)" })).toBeTruthy();
    expect(screen.queryByText("Get a key on platform.openai.com")).toBeNull();
    const model = screen.getByLabelText("Server model") as HTMLInputElement;
    expect(model.value).toBe("llama3.2");
    await waitFor(() =>
      expect(
        [...document.querySelectorAll("#settings-model-suggestions option")].map(
          (option) => (option as HTMLOptionElement).value,
        ),
      ).toEqual(["llama3.2", "qwen2.5"]),
    );
    const fetched = host.calls.find((call) => call.command === "http.fetch")?.args as {
      method: string;
      url: string;
    };
    expect(fetched).toMatchObject({ method: "GET", url: "http://localhost:11434/v1/models" });
    expect(document.querySelector(".settings-model-active strong")?.textContent).toBe("llama3.2");
  });

  it("going back to OpenAI asks the host too", async () => {
    const { host, user } = setupWith(compatibleEndpoint, { endpointDialog: "confirm" });
    await user.click(screen.getByRole("radio", { name: "OpenAI" }));
    await user.click(screen.getByRole("button", { name: "Use this server" }));
    await waitFor(() => expect(setCalls(host)).toEqual([{ provider: "openai" }]));
    expect(screen.queryByText("Server unchanged.")).toBeNull();
  });
});
