// Typed client of the host bridge. The host injects `window.__QUILLET__`; in a
// plain browser (development, component tests) it is absent and every call
// fails with `HostAbsentError`, so the page still loads.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface HttpFetchArgs {
  method: string;
  url: string;
  headers: [string, string][];
  body?: string;
  /** Bound on the wait for the response head; the host fails with "Délai dépassé…" past it. */
  timeoutMs?: number;
}

export interface HttpResponseHead {
  rid: number;
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

export interface UpdateDescription {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
}

/** One thing quillet needs from the desktop, as the host found it. */
export interface DesktopFacility {
  available: boolean;
  /** How quillet does it here, or what is missing (the host's own text). */
  mechanism: string;
}

/** What the desktop of this session lets quillet do. `session`: "x11", "wayland" or "". */
export interface DesktopCapabilities {
  session: string;
  desktop: string;
  shortcut: DesktopFacility;
  keys: DesktopFacility;
  clipboard: DesktopFacility;
  /** Whether the desktop tells which window has the focus (absent: older hosts). */
  focus?: DesktopFacility;
  /** GNOME without a shortcut portal: quillet can write its custom keybinding, on a click. */
  gnomeKeybinding?: { offered: boolean; set: boolean };
  /** The command a desktop's own keyboard settings can bind. */
  triggerCommand: string;
}

export interface SaveDialogFilter {
  name: string;
  extensions: string[];
}

/** Every command the page may send: its arguments and its answer. */
export interface HostCommands {
  get_openai_env_key: { args: undefined; result: string | null };
  is_accessibility_trusted: { args: undefined; result: boolean };
  open_accessibility_settings: { args: undefined; result: null };
  replace_selection: { args: { text: string }; result: null };
  "app.info": { args: undefined; result: AppInfo };
  "opener.open_url": { args: { url: string }; result: null };
  "http.fetch": { args: HttpFetchArgs; result: HttpResponseHead };
  "http.read_body": { args: { rid: number }; result: string };
  "http.cancel": { args: { rid: number }; result: null };
  "dialog.save": {
    args: { defaultPath?: string; filters: SaveDialogFilter[] };
    result: string | null;
  };
  "fs.write_text_file": { args: { path: string; contents: string }; result: null };
  "clipboard.read_text": { args: undefined; result: string };
  "clipboard.write_text": { args: { text: string }; result: null };
  "store.load": { args: { path: string }; result: null };
  "store.get": { args: { path: string; key: string }; result: Json };
  "store.set": { args: { path: string; key: string; value: Json }; result: null };
  "store.delete": { args: { path: string; key: string }; result: boolean };
  "store.keys": { args: { path: string }; result: string[] };
  "store.entries": { args: { path: string }; result: Record<string, Json> };
  "store.clear": { args: { path: string }; result: null };
  "store.reset": { args: { path: string }; result: null };
  "store.reload": { args: { path: string }; result: null };
  "store.save": { args: { path: string }; result: null };
  "credentials.get_api_key": { args: undefined; result: string | null };
  "credentials.set_api_key": { args: { key: string }; result: null };
  "credentials.delete_api_key": { args: undefined; result: null };
  "endpoint.get": { args: undefined; result: Json };
  "endpoint.set": {
    args: { provider: "openai" } | { provider: "compatible"; baseUrl: string };
    result: { changed: boolean };
  };
  "process.restart": { args: undefined; result: null };
  "autostart.enable": { args: undefined; result: null };
  "autostart.disable": { args: undefined; result: null };
  "autostart.is_enabled": { args: undefined; result: boolean };
  "updater.check": { args: undefined; result: UpdateDescription | null };
  "updater.download_and_install": { args: undefined; result: null };
  "desktop.capabilities": { args: undefined; result: DesktopCapabilities };
  "desktop.set_keybinding": { args: undefined; result: DesktopCapabilities };
  "desktop.remove_keybinding": { args: undefined; result: DesktopCapabilities };
}

export type HostCommand = keyof HostCommands;
export type CommandArgs<C extends HostCommand> = HostCommands[C]["args"];
export type CommandResult<C extends HostCommand> = HostCommands[C]["result"];

/** Payload of `rewrite-request`: the captured text and when the shortcut was received. */
export interface RewriteRequestPayload {
  text: string;
  startedAtMs: number;
}

/** Payload of `rewrite-capture-error`; `code` names the reason (rewrite/captureErrors.ts). */
export interface CaptureErrorPayload {
  message: string;
  code?: string;
  startedAtMs: number;
}

export interface UpdaterProgressPayload {
  downloaded: number;
  total: number | null;
}

export interface HostEvents {
  "rewrite-request": RewriteRequestPayload;
  "rewrite-capture-error": CaptureErrorPayload;
  "updater-progress": UpdaterProgressPayload;
}

export type HostEvent = keyof HostEvents;
export type Unsubscribe = () => void;

/** What the host injects into the page. */
export interface HostBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe | Promise<Unsubscribe>;
}

declare global {
  interface Window {
    __QUILLET__?: HostBridge;
  }
}

export class HostAbsentError extends Error {
  constructor() {
    super("host unavailable");
    this.name = "HostAbsentError";
  }
}

function bridge(): HostBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return window.__QUILLET__;
}

/** Whether the page runs inside the host (false in a plain browser). */
export function isHostPresent(): boolean {
  return bridge() !== undefined;
}

type InvokeParams<C extends HostCommand> =
  CommandArgs<C> extends undefined ? [args?: undefined] : [args: CommandArgs<C>];

/**
 * Sends one command. Resolves with the host's answer; rejects with an Error
 * carrying the host's error string, or with `HostAbsentError` outside the host.
 */
export async function invoke<C extends HostCommand>(
  command: C,
  ...params: InvokeParams<C>
): Promise<CommandResult<C>> {
  const host = bridge();
  if (!host) throw new HostAbsentError();
  const [args] = params;
  const answer = args === undefined ? host.invoke(command) : host.invoke(command, args);
  return (await answer) as CommandResult<C>;
}

/**
 * Subscribes to one host event. Resolves with the unsubscribe operation once the
 * subscription holds; rejects with `HostAbsentError` outside the host.
 */
export async function listen<E extends HostEvent>(
  event: E,
  handler: (payload: HostEvents[E]) => void,
): Promise<Unsubscribe> {
  const host = bridge();
  if (!host) throw new HostAbsentError();
  const unsubscribe = await host.listen(event, (payload) => handler(payload as HostEvents[E]));
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    unsubscribe();
  };
}
