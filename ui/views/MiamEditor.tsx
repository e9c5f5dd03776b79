import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { messageForKey } from "../i18n/i18n";
import { resolveAvatar } from "../miams/mascots/catalogue";
import {
  isDraftChanged,
  joinLines,
  type Miam,
  type MiamFormErrors,
  type MiamVisual,
  prepareMiamForSave,
  setLinesField,
  withVisual,
} from "../miams/miam";
import { type ExportOutcome, exportPrompt } from "../miams/prompt";
import { initialMiamTrialState, type MiamTrialState, runMiamTrial } from "../rewrite/rewrite";
import { getApiKey } from "../settings/apiKey";
import { Accordion } from "./Accordion";
import { AvatarPicker } from "./AvatarPicker";
import { ExamplePairEditor } from "./ExamplePairEditor";
import { useI18n } from "./i18n-context";
import { MiamPreview } from "./MiamPreview";

export type EditorMode = "create" | "edit";
type SectionId = "appearance" | "mission" | "personality" | "rules" | "examples";
type ErrorField = "name" | "mission";

export interface MiamEditorProps {
  miam: Miam;
  mode: EditorMode;
  openaiModel: string;
  onBack: () => void;
  /** Stores the MIAM; rejects when the store could not be written. */
  onSave: (miam: Miam) => Promise<void> | void;
  /** Told whenever the form starts or stops differing from the MIAM it opened on. */
  onDirtyChange?: (dirty: boolean) => void;
  /** The trial and the export; the real ones unless a test gives its own. */
  runTrial?: (miam: Miam, text: string, model: string) => Promise<MiamTrialState>;
  runExport?: (miam: Miam, text: string) => Promise<ExportOutcome>;
}

const defaultTrial = (miam: Miam, text: string, model: string) =>
  runMiamTrial(miam, text, { getApiKey, getOpenAiModel: () => model });

export function MiamEditor({
  miam: given,
  mode,
  openaiModel,
  onBack,
  onSave,
  onDirtyChange,
  runTrial = defaultTrial,
  runExport = exportPrompt,
}: MiamEditorProps) {
  const { locale, t, tp } = useI18n();
  const [draft, setDraft] = useState<Miam>(() => ({ ...given }));
  const [rulesText, setRulesText] = useState(() => joinLines(given.rules));
  const [open, setOpen] = useState<Set<SectionId>>(() => new Set(["mission", "personality"]));
  const [errors, setErrors] = useState<MiamFormErrors>({});
  const [trialText, setTrialText] = useState("");
  const [trial, setTrial] = useState<MiamTrialState>(initialMiamTrialState);
  const [exportOutcome, setExportOutcome] = useState<ExportOutcome | null>(null);
  const [saveFailed, setSaveFailed] = useState(false);
  // Asks the next render to bring a field (or the summary) into view and focus it.
  const [reveal, setReveal] = useState<{ target: ErrorField | "summary" } | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const missionRef = useRef<HTMLTextAreaElement>(null);
  const summaryRef = useRef<HTMLButtonElement>(null);
  const outcomeRef = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const dirty = isDraftChanged(given, draft, rulesText);
  useEffect(() => onDirtyChange?.(dirty), [dirty, onDirtyChange]);

  // Before the paint, so the next key stroke already lands in the field.
  useLayoutEffect(() => {
    if (!reveal) return;
    const element =
      reveal.target === "name"
        ? nameRef.current
        : reveal.target === "mission"
          ? missionRef.current
          : summaryRef.current;
    // The whole field, error line included, must clear the footer.
    const field = element?.closest(".miam-editor__field, .accordion") ?? element;
    field?.scrollIntoView?.({ block: "nearest" });
    element?.focus({ preventScroll: true });
    setReveal(null);
  }, [reveal]);

  // A new result or error is brought into view under the Try button.
  useEffect(() => {
    if (trial.status === "success" || trial.status === "error") {
      outcomeRef.current?.scrollIntoView?.({ block: "nearest" });
    }
  }, [trial]);

  const trimmedName = draft.name.trim();
  const displayName = trimmedName || t("editor.unnamed");
  const title =
    mode === "edit" ? tp("editor.editTitle", { name: displayName }) : t("editor.createTitle");
  const withRules = () => setLinesField(draft, "rules", rulesText);

  const toggle = (id: SectionId) =>
    setOpen((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const update = (patch: Partial<Miam>) => setDraft((current) => ({ ...current, ...patch }));

  const pickVisual = (visual: MiamVisual) => setDraft((current) => withVisual(current, visual));

  const startTrial = async () => {
    if (trial.status === "processing") return;
    setTrial({ ...initialMiamTrialState, status: "processing" });
    const outcome = await runTrial(withRules(), trialText, openaiModel);
    if (alive.current) setTrial(outcome);
  };

  const startExport = async () => {
    setExportOutcome(null);
    const outcome = await runExport(withRules(), trialText.trim());
    if (alive.current) setExportOutcome(outcome);
  };

  const errorFields = (["name", "mission"] as const).filter((field) => errors[field]);

  // Focus the first error the user can reach; a closed section's error is
  // reached through the summary beside Save.
  const revealFirstError = (found: MiamFormErrors, openMission: boolean) => {
    if (found.name) setReveal({ target: "name" });
    else if (found.mission && openMission) setReveal({ target: "mission" });
    else setReveal({ target: "summary" });
  };

  const save = async () => {
    setSaveFailed(false);
    const prepared = prepareMiamForSave(draft, rulesText);
    if (!prepared.ok) {
      setErrors(prepared.errors);
      revealFirstError(prepared.errors, open.has("mission"));
      return;
    }
    setDraft((current) => setLinesField(current, "rules", rulesText));
    try {
      await onSave(prepared.miam);
    } catch {
      if (alive.current) setSaveFailed(true);
    }
  };

  const showErrors = () => {
    if (errors.mission && !open.has("mission")) {
      setOpen((current) => new Set(current).add("mission"));
    }
    setReveal({ target: errors.name ? "name" : "mission" });
  };

  const trialMessage =
    trial.status === "error" && trial.messageKey
      ? messageForKey(locale, trial.messageKey, trial.messageDetail ?? undefined)
      : "";
  const exportMessage =
    exportOutcome === "saved"
      ? t("editor.exportPromptSaved")
      : exportOutcome === "error"
        ? t("editor.exportPromptError")
        : "";

  return (
    <div class="miam-editor">
      <header class="miam-editor__header">
        <div class="miam-editor__topline">
          <button type="button" class="miam-editor__back" onClick={onBack}>
            {t("editor.back")}
          </button>
          <h1 class="miam-editor__title" tabIndex={-1} title={title}>
            {title}
          </h1>
        </div>
        <MiamPreview miam={draft} />
      </header>

      <div class="miam-editor__scroll">
        <section class="miam-editor__identity" aria-labelledby="miam-editor-identity">
          <h2 id="miam-editor-identity" class="miam-editor__section-label">
            {t("editor.identity")}
          </h2>
          <p class="miam-editor__help">{t("editor.identityHelp")}</p>
          <div class="miam-editor__identity-row miam-editor__identity-row--name-color">
            <div class="miam-editor__field miam-editor__field--grow">
              <label class="miam-editor__label" for="miam-editor-name">
                {t("editor.name")}
              </label>
              <input
                ref={nameRef}
                id="miam-editor-name"
                type="text"
                value={draft.name}
                placeholder={t("editor.namePlaceholder")}
                aria-invalid={errors.name ? true : undefined}
                aria-describedby={errors.name ? "miam-editor-name-error" : undefined}
                onInput={(e) => {
                  update({ name: e.currentTarget.value });
                  if (errors.name) setErrors(({ name: _cleared, ...rest }) => rest);
                }}
              />
              {errors.name && (
                <span id="miam-editor-name-error" class="miam-editor__error">
                  {t("editor.nameRequired")}
                </span>
              )}
            </div>
            <div class="miam-editor__field miam-editor__field--color">
              <label class="miam-editor__label" for="miam-editor-color">
                {t("editor.color")}
              </label>
              <input
                id="miam-editor-color"
                type="color"
                value={draft.color.toLowerCase()}
                aria-label={t("editor.color")}
                onInput={(e) => update({ color: e.currentTarget.value })}
              />
            </div>
          </div>
          <div class="miam-editor__field">
            <label class="miam-editor__label" for="miam-editor-promise">
              {t("editor.promise")}
            </label>
            <input
              id="miam-editor-promise"
              type="text"
              value={draft.promise}
              placeholder={t("editor.promisePlaceholder")}
              onInput={(e) => update({ promise: e.currentTarget.value })}
            />
          </div>
          <div class="miam-editor__appearance">
            <Accordion
              title={t("editor.appearance")}
              open={open.has("appearance")}
              onToggle={() => toggle("appearance")}
            >
              <AvatarPicker visual={resolveAvatar(draft)} onPick={pickVisual} />
            </Accordion>
          </div>
        </section>

        <Accordion
          title={t("editor.mission")}
          open={open.has("mission")}
          onToggle={() => toggle("mission")}
        >
          <p class="miam-editor__help">{t("editor.missionHelp")}</p>
          <textarea
            ref={missionRef}
            rows={3}
            value={draft.mission}
            placeholder={t("editor.missionPlaceholder")}
            aria-label={t("editor.mission")}
            aria-invalid={errors.mission ? true : undefined}
            aria-describedby={errors.mission ? "miam-editor-mission-error" : undefined}
            onInput={(e) => {
              update({ mission: e.currentTarget.value });
              if (errors.mission) setErrors(({ mission: _cleared, ...rest }) => rest);
            }}
          />
          {errors.mission && (
            <span id="miam-editor-mission-error" class="miam-editor__error">
              {t("editor.missionRequired")}
            </span>
          )}
        </Accordion>

        <Accordion
          title={t("editor.personality")}
          open={open.has("personality")}
          onToggle={() => toggle("personality")}
        >
          <p class="miam-editor__help">{t("editor.personalityHelp")}</p>
          <textarea
            rows={3}
            value={draft.personality}
            placeholder={t("editor.personalityPlaceholder")}
            aria-label={t("editor.personality")}
            onInput={(e) => update({ personality: e.currentTarget.value })}
          />
        </Accordion>

        <Accordion
          title={t("editor.rules")}
          open={open.has("rules")}
          onToggle={() => toggle("rules")}
        >
          <p class="miam-editor__help">{t("editor.rulesHelp")}</p>
          <textarea
            rows={4}
            value={rulesText}
            placeholder={t("editor.rulesPlaceholder")}
            aria-label={t("editor.rules")}
            onInput={(e) => setRulesText(e.currentTarget.value)}
            onBlur={() => setDraft((current) => setLinesField(current, "rules", rulesText))}
          />
        </Accordion>

        <Accordion
          title={t("editor.examples")}
          open={open.has("examples")}
          onToggle={() => toggle("examples")}
        >
          <p class="miam-editor__help">{t("editor.examplesHelp")}</p>
          <ExamplePairEditor
            examples={draft.examples}
            onChange={(examples) => update({ examples })}
          />
        </Accordion>

        <section class="miam-editor__trial" aria-labelledby="miam-editor-test-heading">
          <label
            id="miam-editor-test-heading"
            class="miam-editor__test-heading"
            for="miam-editor-test"
          >
            {tp("editor.test", { name: displayName })}
          </label>
          <textarea
            id="miam-editor-test"
            class="miam-editor__test-input"
            rows={2}
            value={trialText}
            placeholder={t("editor.testPlaceholder")}
            onInput={(e) => setTrialText(e.currentTarget.value)}
          />
          <div class="miam-editor__test-actions">
            {/* aria-disabled, not disabled: the button keeps the keyboard focus through a trial. */}
            <button
              type="button"
              class="miam-editor__test-btn"
              aria-disabled={trial.status === "processing" ? true : undefined}
              onClick={startTrial}
            >
              {trial.status === "processing" ? t("editor.testRunning") : t("editor.testButton")}
            </button>
            <button
              type="button"
              class="miam-editor__export-btn"
              disabled={trialText.trim() === ""}
              onClick={startExport}
            >
              {t("editor.exportPrompt")}
            </button>
          </div>
          <div ref={outcomeRef} class="miam-editor__outcome" role="status" aria-live="polite">
            {exportMessage && (
              <p
                class={
                  exportOutcome === "error"
                    ? "miam-editor__export-message miam-editor__export-message--error"
                    : "miam-editor__export-message"
                }
              >
                {exportMessage}
              </p>
            )}
            {trial.status === "success" && trial.result && (
              <p class="miam-editor__test-result">
                <strong>{t("editor.testResult")}</strong> {trial.result}
              </p>
            )}
            {trialMessage && <p class="miam-editor__test-error">{trialMessage}</p>}
          </div>
        </section>
      </div>

      <footer class="miam-editor__footer">
        <div class="miam-editor__save-status" role="alert">
          {errorFields.length > 0 && (
            <button
              ref={summaryRef}
              type="button"
              class="miam-editor__save-summary"
              onClick={showErrors}
            >
              {tp("editor.errorSummary", {
                fields: errorFields.map((field) => t(`editor.${field}`)).join(" · "),
              })}
            </button>
          )}
          {saveFailed && <p class="miam-editor__save-error">{t("editor.saveFailed")}</p>}
        </div>
        <button type="button" class="miam-editor__save-btn" onClick={save}>
          {t("editor.save")}
        </button>
      </footer>
    </div>
  );
}
