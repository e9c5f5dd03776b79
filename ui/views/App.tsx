import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke, listen, type UpdateDescription } from "../host/bridge";
import {
  createLocaleContext,
  DEFAULT_LOCALE,
  isLocaleLoaded,
  type Locale,
  loadLocale,
} from "../i18n/i18n";
import { defaultMiam } from "../miams/builtins";
import { createBlankMiam, duplicateMiam, type Miam } from "../miams/miam";
import { toMiamProfile } from "../miams/prompt";
import {
  activeIdAfterDelete,
  allMiams,
  deleteCustomMiam,
  findMiam,
  loadMiamState,
  saveActiveMiamId,
  upsertCustomMiam,
} from "../miams/store";
import { setActiveProvider } from "../rewrite/openai";
import {
  cancelRewrite,
  initialRewriteState,
  type RewriteState,
  startRewriteService,
} from "../rewrite/rewrite";
import {
  type ApiKeyStatus,
  apiKeyStatusForError,
  getEnvironmentApiKey,
  getStoredApiKey,
} from "../settings/apiKey";
import { defaultEndpoint, type EndpointState, loadEndpoint } from "../settings/endpoint";
import {
  type AppSettings,
  defaultSettings,
  loadSettings,
  readSettingsFile,
} from "../settings/settings";
import { checkForUpdateDaily, downloadPercent, installUpdateAndRestart } from "../update/update";
import { AccessibilityGate } from "./AccessibilityGate";
import { BottomNav, type View } from "./BottomNav";
import { DiscardDialog } from "./DiscardDialog";
import { HOME_AVATAR_SIZE, HomeView } from "./HomeView";
import { LocalizationContext } from "./i18n-context";
import { MiamEditor, MiamsView, SettingsView } from "./lazyViews";
import { avatarImage } from "./MiamAvatar";
import type { EditorMode } from "./MiamEditor";
import { QuickMiamBar } from "./QuickMiamBar";
import { type StartupValues, startupValuesFrom } from "./startup";
import { UpdateBanner, type UpdateBannerState } from "./UpdateBanner";

// The API server in use, asked of the host once per page (a change reloads the page).
let endpointLoad: Promise<EndpointState> | null = null;

function readEndpoint(): Promise<EndpointState> {
  endpointLoad ??= loadEndpoint().then((endpoint) => {
    setActiveProvider(endpoint.provider, endpoint.origin);
    return endpoint;
  });
  return endpointLoad;
}

/** The model a rewrite asks for: the table's for OpenAI, the typed one for another server. */
export function modelFor(settings: AppSettings, endpoint: EndpointState): string {
  return endpoint.provider === "compatible" ? settings.compatibleModel : settings.openaiModel;
}

async function readStartupValues(): Promise<StartupValues> {
  // The dictionary the last run showed is fetched while the settings are read.
  loadLocale(readLocaleHint()).catch(() => {});
  // Every read goes out at once; the server in use, once known, decides which
  // keys count (the environment key is OpenAI's alone, so it waits for it).
  const server = readEndpoint();
  const miamsRead = settled(loadMiamState());
  const settingsRead = settled(readSettingsFile());
  const storedKeyRead = settled(getStoredApiKey(server));
  await server;
  const [miams, settings, storedKey, envKey] = await Promise.all([
    miamsRead,
    settingsRead,
    storedKeyRead,
    getEnvironmentApiKey(),
  ]);
  const values = startupValuesFrom({ miams, settings, storedKey, envKey });
  // The first view is drawn in the user's language, never in another first.
  await loadLocale(values.settings?.locale ?? DEFAULT_LOCALE).catch(() => {});
  return values;
}

function settled<T>(promise: Promise<T>): Promise<PromiseSettledResult<T>> {
  return promise.then(
    (value): PromiseSettledResult<T> => ({ status: "fulfilled", value }),
    (reason: unknown): PromiseSettledResult<T> => ({ status: "rejected", reason }),
  );
}

// Loading runs once per page: a second shell in the same page reuses the result.
let startupLoad: Promise<StartupValues> | null = null;

/** Starts the start-up reads before the first render, so the host answers while the page draws. */
export function beginStartupLoad(): void {
  startupLoad ??= readStartupValues();
}

/** Lets the next shell load again (component tests start several shells in one page). */
export function forgetStartupLoad(): void {
  startupLoad = null;
  endpointLoad = null;
  setActiveProvider("openai");
}

/** Where the start-up script finds the theme before the settings are read. */
export const THEME_HINT_KEY = "quillet-theme";
/** The language of the last run, so its dictionary comes while the settings load. */
export const LOCALE_HINT_KEY = "quillet-locale";
/** The home view's mascot image of the last run, fetched by the start-up script. */
export const AVATAR_HINT_KEY = "quillet-avatar";

function readLocaleHint(): Locale {
  try {
    return localStorage.getItem(LOCALE_HINT_KEY) === "en" ? "en" : DEFAULT_LOCALE;
  } catch {
    return DEFAULT_LOCALE;
  }
}

function rememberAvatar(address: string) {
  try {
    localStorage.setItem(AVATAR_HINT_KEY, address);
  } catch {
    // The next start draws the mascot once it has come.
  }
}

function setRootTheme(theme: AppSettings["theme"]) {
  const root = document.documentElement;
  root.setAttribute("data-theme", theme);
  root.setAttribute("data-effective-theme", theme);
}

function rememberHints(theme: AppSettings["theme"], locale: Locale) {
  try {
    localStorage.setItem(THEME_HINT_KEY, theme);
    localStorage.setItem(LOCALE_HINT_KEY, locale);
  } catch {
    // Without local storage the next start shows the light loading screen.
  }
}

export function App() {
  const [view, setView] = useState<View>("home");
  // Settings opened from a failed capture: its desktop block comes into view.
  const [revealDesktop, setRevealDesktop] = useState(false);
  const [activeMiam, setActiveMiamState] = useState<Miam>(defaultMiam);
  const [customMiams, setCustomMiamsState] = useState<Miam[]>([]);
  const [settings, setSettingsState] = useState<AppSettings>(defaultSettings);
  const [rewriteState, setRewriteState] = useState<RewriteState>(initialRewriteState);
  const [keyStatus, setKeyStatus] = useState<ApiKeyStatus>("none");
  const [storedKeyPresent, setStoredKeyPresent] = useState(false);
  const [envKeyPresent, setEnvKeyPresent] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [endpoint, setEndpoint] = useState<EndpointState>(defaultEndpoint);
  const endpointRef = useRef<EndpointState>(defaultEndpoint);
  const [editorMiam, setEditorMiam] = useState<Miam | null>(null);
  const [editorMode, setEditorMode] = useState<EditorMode>("create");
  const [editorSession, setEditorSession] = useState(0);
  const [accessibilityGranted, setAccessibilityGranted] = useState(true);
  const [update, setUpdate] = useState<UpdateDescription | null>(null);
  const [bannerState, setBannerState] = useState<UpdateBannerState>("idle");
  const [pendingLeave, setPendingLeave] = useState<View | null>(null);
  const [updateProgress, setUpdateProgress] = useState<number | null>(null);
  // Bumped when a dictionary arrives, so the texts are drawn again.
  const [, setDictionaries] = useState(0);
  const editorDirty = useRef(false);
  const onEditorDirty = useCallback((dirty: boolean) => {
    editorDirty.current = dirty;
  }, []);

  // The rewrite service reads these at the moment a request arrives.
  const activeRef = useRef<Miam>(defaultMiam);
  const settingsRef = useRef<AppSettings>(defaultSettings);
  const customRef = useRef<Miam[]>([]);
  const setActiveMiam = (miam: Miam) => {
    activeRef.current = miam;
    setActiveMiamState(miam);
  };
  const setSettings = (next: AppSettings) => {
    settingsRef.current = next;
    setSettingsState(next);
  };
  const setCustomMiams = (next: Miam[]) => {
    customRef.current = next;
    setCustomMiamsState(next);
  };

  // Start-up loading.
  useEffect(() => {
    let live = true;
    startupLoad ??= readStartupValues();
    startupLoad.then(async (values) => {
      const served = await readEndpoint();
      if (!live) return;
      endpointRef.current = served;
      setEndpoint(served);
      if (values.customMiams) setCustomMiams(values.customMiams);
      if (values.activeMiam) setActiveMiam(values.activeMiam);
      if (values.storedKeyPresent !== undefined) setStoredKeyPresent(values.storedKeyPresent);
      if (values.envKeyPresent !== undefined) setEnvKeyPresent(values.envKeyPresent);
      if (values.keyStatus) setKeyStatus(values.keyStatus);
      if (values.settings) setSettings(values.settings);
      setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, []);

  // The rewrite service serves the host's requests whatever the window shows.
  useEffect(() => {
    let live = true;
    let unsubscribe: (() => void)[] = [];
    const onState = (state: RewriteState) => {
      if (!live) return;
      setRewriteState(state);
      if (state.status === "success") setKeyStatus("operational");
      else if (state.providerErrorCode) {
        const next = apiKeyStatusForError(state.providerErrorCode);
        if (next) setKeyStatus(next);
      }
    };
    startRewriteService({
      onState,
      getActivePersona: () => toMiamProfile(activeRef.current),
      getOpenAiModel: () => modelFor(settingsRef.current, endpointRef.current),
    }).then(
      (subscriptions) => {
        const offs = [subscriptions.unlistenRewriteRequest, subscriptions.unlistenCaptureError];
        if (live) unsubscribe = offs;
        else for (const off of offs) off();
      },
      () => {
        if (!live) return;
        setRewriteState({
          ...initialRewriteState,
          status: "error",
          messageKey: "errors.rewrite.init_failed",
        });
      },
    );
    return () => {
      live = false;
      for (const off of unsubscribe) off();
    };
  }, []);

  // Accessibility access: asked at start and each time the window gains the focus.
  useEffect(() => {
    let live = true;
    const check = () => {
      invoke("is_accessibility_trusted").then(
        (trusted) => {
          if (live) setAccessibilityGranted(trusted !== false);
        },
        () => {
          if (live) setAccessibilityGranted(true);
        },
      );
    };
    check();
    window.addEventListener("focus", check);
    return () => {
      live = false;
      window.removeEventListener("focus", check);
    };
  }, []);

  // The daily update check, once loading has finished.
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    checkForUpdateDaily().then(
      (found) => {
        if (live && found) setUpdate(found);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [loaded]);

  // A rewrite in flight shows in every view and in the title; Escape calls it off.
  const rewriting = rewriteState.status === "processing";
  useEffect(() => {
    document.title = rewriting ? "● quillet" : "quillet";
    if (!rewriting) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) cancelRewrite();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [rewriting]);

  // Before paint, so a dark window never flashes light. Until loading ends the
  // start-up script's theme stands (the default record would say light).
  useLayoutEffect(() => {
    if (!loaded) return;
    setRootTheme(settings.theme);
    rememberHints(settings.theme, settings.locale);
  }, [loaded, settings.theme, settings.locale]);

  // The next start fetches this mascot before it draws the home view, so the
  // view appears with its mascot instead of the image popping in a frame later.
  const homeAvatar = avatarImage(activeMiam, HOME_AVATAR_SIZE);
  useEffect(() => {
    if (loaded) rememberAvatar(homeAvatar);
  }, [loaded, homeAvatar]);

  // The loading text is French; a new language is shown once its dictionary
  // has come, the previous one stays until then.
  const shownLocale = useRef<Locale>(DEFAULT_LOCALE);
  if (isLocaleLoaded(settings.locale)) shownLocale.current = settings.locale;
  const locale = shownLocale.current;
  useEffect(() => {
    const wanted = loaded ? settings.locale : DEFAULT_LOCALE;
    if (isLocaleLoaded(wanted)) return;
    let live = true;
    loadLocale(wanted).then(
      () => live && setDictionaries((n) => n + 1),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [loaded, settings.locale]);
  // The settings view offers the switch: both languages are fetched when it opens.
  useEffect(() => {
    if (view !== "settings") return;
    for (const other of ["fr", "en"] as const) loadLocale(other).catch(() => {});
  }, [view]);

  const l10n = useMemo(() => createLocaleContext(locale), [locale]);

  // Keep the keyboard focus inside the page when the control that had it goes away.
  const contentRef = useRef<HTMLElement>(null);
  useEffect(() => {
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused.isConnected) return;
    contentRef.current?.querySelector<HTMLElement>("h1")?.focus();
  }, [view, editorSession]);

  const openEditor = (miam: Miam, mode: EditorMode) => {
    setEditorMiam(miam);
    setEditorMode(mode);
    setEditorSession((n) => n + 1);
    setView("create");
  };

  const actions = {
    select(miam: Miam) {
      setActiveMiam(miam);
      saveActiveMiamId(miam.id).catch(() => {});
    },
    create() {
      openEditor(createBlankMiam(), "create");
    },
    edit(miam: Miam) {
      openEditor({ ...miam }, "edit");
    },
    duplicate(miam: Miam) {
      const names = allMiams(customRef.current).map((m) => m.name);
      openEditor(duplicateMiam(miam, names), "create");
    },
    // A failed write rejects, so the editor stays open and says so.
    async save(miam: Miam) {
      await upsertCustomMiam(miam);
      const list = customRef.current;
      const index = list.findIndex((m) => m.id === miam.id);
      setCustomMiams(index >= 0 ? list.map((m, i) => (i === index ? miam : m)) : [...list, miam]);
      setActiveMiam(miam);
      await saveActiveMiamId(miam.id);
      editorDirty.current = false;
      setEditorMiam(null);
      setView("miams");
    },
    async remove(miam: Miam) {
      try {
        await deleteCustomMiam(miam.id);
      } catch {
        return;
      }
      const remaining = customRef.current.filter((m) => m.id !== miam.id);
      setCustomMiams(remaining);
      const activeId = activeRef.current.id;
      const nextId = activeIdAfterDelete(miam.id, activeId, allMiams(remaining));
      if (nextId !== activeId) {
        setActiveMiam(findMiam(nextId, remaining));
        saveActiveMiamId(nextId).catch(() => {});
      }
    },
    back() {
      leaveEditor("miams");
    },
  };

  // Leaving the editor with unsaved changes asks first.
  const leaveEditor = (target: View) => {
    if (view === "create" && editorDirty.current) {
      setPendingLeave(target);
      return;
    }
    editorDirty.current = false;
    setEditorMiam(null);
    setView(target);
  };

  const navigate = (target: View) => {
    setRevealDesktop(false);
    if (target === "create") {
      if (view !== "create") actions.create();
      return;
    }
    leaveEditor(target);
  };

  const installUpdate = async () => {
    if (!update) return;
    setBannerState("installing");
    setUpdateProgress(null);
    // Progress is a bonus: without the event the banner just says it is installing.
    const stopListening = await listen("updater-progress", ({ downloaded, total }) =>
      setUpdateProgress(downloadPercent(downloaded, total)),
    ).catch(() => () => {});
    try {
      await installUpdateAndRestart(update);
    } catch {
      setBannerState("failed");
    } finally {
      stopListening();
    }
  };

  if (!loaded) {
    const french = createLocaleContext(DEFAULT_LOCALE);
    return (
      <LocalizationContext.Provider value={french}>
        <div class="app-shell__loading" role="status">
          {isLocaleLoaded(DEFAULT_LOCALE) ? french.t("common.loading") : null}
        </div>
      </LocalizationContext.Provider>
    );
  }

  const gateShown = !accessibilityGranted && view !== "settings";
  const showEditor = view === "create" && editorMiam !== null;

  let content = null;
  if (gateShown) {
    content = (
      <AccessibilityGate
        onOpenSettings={() => {
          invoke("open_accessibility_settings").catch(() => {});
        }}
      />
    );
  } else if (view === "home") {
    content = (
      <HomeView
        miam={activeMiam}
        rewriteState={rewriteState}
        onCancelRewrite={() => cancelRewrite()}
        onOpenDesktopSettings={() => {
          navigate("settings");
          setRevealDesktop(true);
        }}
      />
    );
  } else if (view === "miams") {
    content = (
      <MiamsView.View
        activeId={activeMiam.id}
        customMiams={customMiams}
        onSelect={actions.select}
        onCreate={actions.create}
        onEdit={actions.edit}
        onDuplicate={actions.duplicate}
        onDelete={actions.remove}
      />
    );
  } else if (showEditor && editorMiam) {
    content = (
      <MiamEditor.View
        key={editorSession}
        miam={editorMiam}
        mode={editorMode}
        openaiModel={modelFor(settings, endpoint)}
        onBack={actions.back}
        onSave={actions.save}
        onDirtyChange={onEditorDirty}
      />
    );
  } else if (view === "settings") {
    content = (
      <SettingsView.View
        settings={settings}
        keyStatus={keyStatus}
        storedKeyPresent={storedKeyPresent}
        envFallbackActive={!storedKeyPresent && envKeyPresent}
        onSettingsChanged={setSettings}
        onKeyStatusChanged={setKeyStatus}
        endpoint={endpoint}
        revealDesktop={revealDesktop}
        onStoredKeyChanged={(present) => {
          setStoredKeyPresent(present);
          loadSettings().then(setSettings, () => {});
        }}
      />
    );
  }

  return (
    <LocalizationContext.Provider value={l10n}>
      <div class="app-shell" lang={locale}>
        {update && (
          <UpdateBanner
            version={update.version}
            state={bannerState}
            progress={updateProgress}
            onInstall={installUpdate}
            onLater={() => setUpdate(null)}
          />
        )}
        <main
          ref={contentRef}
          class={
            view === "create" && !gateShown
              ? "app-shell__content app-shell__content--editor"
              : "app-shell__content"
          }
        >
          {content}
        </main>
        {(view === "home" || view === "miams") && !gateShown && (
          <QuickMiamBar
            miams={allMiams(customMiams)}
            activeId={activeMiam.id}
            onSelect={actions.select}
          />
        )}
        <BottomNav current={view} onNavigate={navigate} busy={rewriting} />
        {pendingLeave && (
          <DiscardDialog
            onKeep={() => setPendingLeave(null)}
            onDiscard={() => {
              const target = pendingLeave;
              setPendingLeave(null);
              editorDirty.current = false;
              leaveEditor(target);
            }}
          />
        )}
      </div>
    </LocalizationContext.Provider>
  );
}
