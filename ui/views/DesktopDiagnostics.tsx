import { useEffect, useRef, useState } from "preact/hooks";
import { type DesktopCapabilities, invoke } from "../host/bridge";
import { useI18n } from "./i18n-context";

const facilities = ["shortcut", "keys", "clipboard"] as const;
type Line = (typeof facilities)[number] | "focus";

/**
 * What this desktop lets quillet do: the shortcut, the key strokes, the
 * clipboard and the focus check, each available or missing, and what the user
 * can do about it. On GNOME without a shortcut portal, a click writes (or
 * removes) the desktop's own keybinding. Shows nothing when the host cannot tell.
 */
export function DesktopDiagnostics({ reveal = false }: { reveal?: boolean }) {
  const { t } = useI18n();
  const [found, setFound] = useState<DesktopCapabilities | null>(null);
  const [copied, setCopied] = useState(false);
  const [keybindingError, setKeybindingError] = useState<string | null>(null);
  const [keybindingBusy, setKeybindingBusy] = useState(false);
  const titleRef = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    invoke("desktop.capabilities", undefined)
      .then(setFound)
      .catch(() => setFound(null));
  }, []);

  // Shown once the host answered: the block appears only then.
  const shown = Boolean(found?.session);
  useEffect(() => {
    if (!reveal || !shown) return;
    titleRef.current?.scrollIntoView?.({ block: "start" });
    titleRef.current?.focus();
  }, [reveal, shown]);

  if (!found?.session) return null;
  const gnomeKeybinding = found.gnomeKeybinding?.offered ? found.gnomeKeybinding : null;
  const userBinds = found.session === "wayland" && !found.shortcut.available && !gnomeKeybinding;
  const somethingMissing = facilities.some((name) => !found[name].available);
  const lines: Line[] = found.focus ? [...facilities, "focus"] : [...facilities];

  const changeKeybinding = (present: boolean) => {
    setKeybindingBusy(true);
    setKeybindingError(null);
    invoke(present ? "desktop.set_keybinding" : "desktop.remove_keybinding", undefined)
      .then(setFound)
      .catch((error: unknown) =>
        setKeybindingError(error instanceof Error ? error.message : String(error)),
      )
      .finally(() => setKeybindingBusy(false));
  };

  // The host keeps the system clipboard to its capture (the page may not
  // write it), so the command goes through the page's own clipboard, which
  // the click allows; failing that, it is selected for Ctrl+C.
  const copy = (event: Event) => {
    const command = (event.currentTarget as HTMLElement)
      .closest(".settings-diagnostics__trigger")
      ?.querySelector(".settings-diagnostics__command");
    const select = () => {
      setCopied(false);
      if (command) window.getSelection()?.selectAllChildren(command);
    };
    const clipboard = navigator.clipboard as Clipboard | undefined;
    if (!clipboard) return select();
    clipboard.writeText(found.triggerCommand).then(() => setCopied(true), select);
  };

  return (
    <section class="settings-section" aria-labelledby="settings-diagnostics">
      <h2 id="settings-diagnostics" class="settings-section__title" ref={titleRef} tabIndex={-1}>
        {t("settings.diagnostics.title")}
      </h2>
      <div class="settings-section__body">
        <ul class="settings-diagnostics">
          {lines.map((name) => {
            const facility = name === "focus" ? found.focus : found[name];
            if (!facility) return null;
            return (
              <li
                key={name}
                class={`settings-diagnostics__line settings-diagnostics__line--${
                  facility.available ? "available" : "missing"
                }`}
              >
                <span>
                  <strong>{t(`settings.diagnostics.${name}`)}</strong>
                  {t("settings.diagnostics.separator")}
                  <span class="settings-diagnostics__state">
                    {t(
                      facility.available
                        ? "settings.diagnostics.available"
                        : "settings.diagnostics.missing",
                    )}
                  </span>
                </span>
                {facility.mechanism ? (
                  <span class="settings-diagnostics__mechanism">{facility.mechanism}</span>
                ) : null}
              </li>
            );
          })}
        </ul>
        {gnomeKeybinding ? (
          <div class="settings-diagnostics__keybinding">
            <p>
              {t(
                gnomeKeybinding.set
                  ? "settings.diagnostics.gnomeKeybindingSet"
                  : "settings.diagnostics.gnomeKeybindingOffer",
              )}
            </p>
            <p class="settings-field__row">
              <button
                type="button"
                class={`settings-action-btn ${
                  gnomeKeybinding.set ? "settings-action-btn--secondary" : ""
                } settings-diagnostics__keybinding-action`}
                disabled={keybindingBusy}
                onClick={() => changeKeybinding(!gnomeKeybinding.set)}
              >
                {t(
                  gnomeKeybinding.set
                    ? "settings.diagnostics.gnomeKeybindingRemove"
                    : "settings.diagnostics.gnomeKeybindingSetUp",
                )}
              </button>
            </p>
            {keybindingError ? (
              <p class="settings-feedback settings-feedback--error" role="alert">
                {keybindingError}
              </p>
            ) : null}
          </div>
        ) : null}
        {userBinds || found.session === "wayland" ? (
          <div class="settings-diagnostics__trigger">
            <p>
              {t(
                userBinds ? "settings.diagnostics.bindNeeded" : "settings.diagnostics.bindOptional",
              )}
            </p>
            <p class="settings-field__row">
              <code class="settings-diagnostics__command">{found.triggerCommand}</code>
              <button
                type="button"
                class="settings-action-btn settings-action-btn--secondary settings-diagnostics__copy"
                onClick={copy}
              >
                {t(copied ? "settings.diagnostics.copied" : "settings.diagnostics.copy")}
              </button>
            </p>
            <ul class="settings-diagnostics__where">
              <li>{t("settings.diagnostics.whereGnome")}</li>
              <li>{t("settings.diagnostics.whereKde")}</li>
              <li>{t("settings.diagnostics.whereSway")}</li>
            </ul>
          </div>
        ) : null}
        {somethingMissing ? (
          <p class="settings-feedback settings-feedback--warn">
            {t("settings.diagnostics.missingHelp")}
          </p>
        ) : null}
      </div>
    </section>
  );
}
