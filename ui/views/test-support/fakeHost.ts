// An in-memory stand-in for the host bridge, for component tests (jsdom) and
// for browser tests (installed by an init script). Self-contained on purpose:
// the browser tests transpile this one file and inject it before the page loads.

type Payload = unknown;
type Handler = (payload: Payload) => void;

export interface FakeOpenAi {
  /** "success" answers `text`; "hold" waits for `releaseOpenAi`; a number answers that HTTP status. */
  mode: "success" | "hold" | number;
  text?: string;
  errorMessage?: string;
}

export interface FakeHostOptions {
  stores?: Record<string, Record<string, unknown>>;
  storedKey?: string | null;
  envKey?: string | null;
  trusted?: boolean | "fail";
  version?: string;
  autostartRefuses?: boolean;
  autostartEnabled?: boolean;
  update?: {
    version: string;
    currentVersion: string;
    date: string | null;
    body: string | null;
  } | null;
  installFails?: boolean;
  openai?: FakeOpenAi;
  savePath?: string | null;
  /** What `desktop.capabilities` answers (absent: the command is unknown). */
  desktop?: {
    session: string;
    desktop: string;
    shortcut: { available: boolean; mechanism: string };
    keys: { available: boolean; mechanism: string };
    clipboard: { available: boolean; mechanism: string };
    triggerCommand: string;
  };
  /** Commands that fail with a host error string. */
  failing?: string[];
  /** Milliseconds every answer waits (0: next tick). */
  latencyMs?: number;
  /** The host's `endpoint.get` answer; OpenAI's when absent. */
  endpoint?: Record<string, unknown>;
  /** The user's answer to the host's dialog on `endpoint.set` (default: cancel). */
  endpointDialog?: "confirm" | "cancel";
  /** What a server's `GET /v1/models` lists. */
  models?: string[];
}

export interface FakeCall {
  command: string;
  args: unknown;
}

export interface FakeHost {
  bridge: {
    invoke(command: string, args?: unknown): Promise<unknown>;
    listen(event: string, handler: Handler): Promise<() => void>;
  };
  calls: FakeCall[];
  stores: Record<string, Record<string, unknown>>;
  saved: Record<string, Record<string, unknown>>;
  files: Record<string, string>;
  state: {
    storedKey: string | null;
    autostart: boolean;
    trusted: boolean | "fail";
    pasted: string[];
  };
  options: FakeHostOptions;
  emit(event: string, payload: Payload): void;
  listeners(event: string): number;
  releaseOpenAi(): void;
  callsOf(command: string): FakeCall[];
}

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function createFakeHost(options: FakeHostOptions = {}): FakeHost {
  const handlers = new Map<string, Set<Handler>>();
  const held: (() => void)[] = [];
  const responses = new Map<number, { status: number; body: string }>();
  let nextRid = 1;
  const stores: Record<string, Record<string, unknown>> = clone(options.stores ?? {});
  const saved: Record<string, Record<string, unknown>> = clone(options.stores ?? {});
  const state = {
    storedKey: options.storedKey ?? null,
    autostart: options.autostartEnabled ?? false,
    trusted: options.trusted ?? true,
    pasted: [] as string[],
  };
  const files: Record<string, string> = {};
  const calls: FakeCall[] = [];

  const store = (path: unknown) => {
    const name = String(path);
    stores[name] ??= {};
    return stores[name] as Record<string, unknown>;
  };

  function openAiAnswer(): Promise<{ status: number; body: string }> {
    const openai = options.openai ?? { mode: "success" };
    const success = () => ({
      status: 200,
      body: JSON.stringify({
        choices: [{ message: { role: "assistant", content: openai.text ?? "Texte réécrit." } }],
      }),
    });
    if (openai.mode === "hold") {
      return new Promise((resolve) => held.push(() => resolve(success())));
    }
    if (typeof openai.mode === "number") {
      return Promise.resolve({
        status: openai.mode,
        body: JSON.stringify({ error: { message: openai.errorMessage ?? "Request failed" } }),
      });
    }
    return Promise.resolve(success());
  }

  async function answer(command: string, args: Record<string, unknown>): Promise<unknown> {
    if (options.failing?.includes(command)) throw new Error(`Échec de la commande : ${command}`);
    switch (command) {
      case "get_openai_env_key":
        return options.envKey ?? null;
      case "is_accessibility_trusted":
        if (state.trusted === "fail") throw new Error("indisponible");
        return state.trusted;
      case "open_accessibility_settings":
        return null;
      case "replace_selection":
        state.pasted.push(String(args.text));
        return null;
      case "app.info":
        return {
          name: "quillet",
          version: options.version ?? "0.4.1",
          identifier: "com.brindle.quillet",
        };
      case "opener.open_url":
        return null;
      case "http.fetch": {
        const response = String(args.url).endsWith("/v1/models")
          ? {
              status: 200,
              body: JSON.stringify({ data: (options.models ?? []).map((id) => ({ id })) }),
            }
          : await openAiAnswer();
        const rid = nextRid++;
        responses.set(rid, response);
        return { rid, status: response.status, statusText: "", url: String(args.url), headers: [] };
      }
      case "http.read_body":
        return responses.get(Number(args.rid))?.body ?? "";
      case "http.cancel":
        return null;
      case "dialog.save":
        return options.savePath === undefined ? "/tmp/prompt.txt" : options.savePath;
      case "fs.write_text_file":
        files[String(args.path)] = String(args.contents);
        return null;
      case "desktop.capabilities":
        if (!options.desktop) throw new Error("command desktop.capabilities not found");
        return clone(options.desktop);
      case "clipboard.read_text":
        return "";
      case "clipboard.write_text":
        return null;
      case "store.load":
        store(args.path);
        return null;
      case "store.get":
        return clone(store(args.path)[String(args.key)] ?? null);
      case "store.set":
        store(args.path)[String(args.key)] = clone(args.value);
        return null;
      case "store.delete": {
        const s = store(args.path);
        const had = String(args.key) in s;
        delete s[String(args.key)];
        return had;
      }
      case "store.keys":
        return Object.keys(store(args.path));
      case "store.entries":
        return clone(store(args.path));
      case "store.save":
        saved[String(args.path)] = clone(store(args.path));
        return null;
      case "store.clear":
      case "store.reset":
        stores[String(args.path)] = {};
        return null;
      case "store.reload":
        stores[String(args.path)] = clone(saved[String(args.path)] ?? {});
        return null;
      case "credentials.get_api_key":
        return state.storedKey;
      case "credentials.set_api_key":
        state.storedKey = String(args.key);
        return null;
      case "credentials.delete_api_key":
        state.storedKey = null;
        return null;
      case "process.restart":
        return null;
      case "endpoint.get":
        return (
          options.endpoint ?? {
            provider: "openai",
            origin: "https://api.openai.com",
            compatibleOrigin: null,
            openaiOrigin: "https://api.openai.com",
          }
        );
      case "endpoint.set":
        // As the host: plain http only towards this machine, then the user's answer.
        if (/^http:\/\/(?!localhost|127\.|\[::1\])/.test(String(args.baseUrl ?? ""))) {
          throw new Error("Adresse de serveur refusée : plain http");
        }
        return { changed: options.endpointDialog === "confirm" };
      case "autostart.enable":
        if (!options.autostartRefuses) state.autostart = true;
        return null;
      case "autostart.disable":
        state.autostart = false;
        return null;
      case "autostart.is_enabled":
        return state.autostart;
      case "updater.check":
        return options.update ?? null;
      case "updater.download_and_install":
        if (options.installFails) throw new Error("Échec de l'installation : signature");
        return null;
      default:
        throw new Error(`Commande inconnue : ${command}`);
    }
  }

  const wait = () => new Promise<void>((resolve) => setTimeout(resolve, options.latencyMs ?? 0));

  return {
    bridge: {
      async invoke(command, args) {
        calls.push({ command, args: clone(args) });
        await wait();
        return answer(command, (args ?? {}) as Record<string, unknown>);
      },
      async listen(event, handler) {
        let set = handlers.get(event);
        if (!set) {
          set = new Set();
          handlers.set(event, set);
        }
        set.add(handler);
        return () => {
          handlers.get(event)?.delete(handler);
        };
      },
    },
    calls,
    stores,
    saved,
    files,
    state,
    options,
    emit(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler(clone(payload));
    },
    listeners(event) {
      return handlers.get(event)?.size ?? 0;
    },
    releaseOpenAi() {
      for (const release of held.splice(0)) release();
    },
    callsOf(command) {
      return calls.filter((call) => call.command === command);
    },
  };
}
