import { useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { type ExamplePair, formatExamples, parseExamples, updateExamplePair } from "../miams/miam";
import { useI18n } from "./i18n-context";

const maxRows = 10;
const emptyRow = (): ExamplePair => ({ input: "", output: "" });

export interface ExamplePairEditorProps {
  /** The stored example lines; read only when the editor appears. */
  examples: string[];
  onChange: (examples: string[]) => void;
}

export function ExamplePairEditor({ examples, onChange }: ExamplePairEditorProps) {
  const { t, tp } = useI18n();
  const baseId = useId();
  const [rows, setRows] = useState<ExamplePair[]>(() => {
    const parsed = parseExamples(examples);
    return parsed.length > 0 ? parsed : [emptyRow()];
  });

  // After Add, the new row's first field takes the focus; after Remove, the Add button.
  const [focusTarget, setFocusTarget] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!focusTarget) return;
    rootRef.current?.querySelector<HTMLElement>(focusTarget)?.focus();
    setFocusTarget(null);
  }, [focusTarget]);

  const commit = (next: ExamplePair[]) => {
    setRows(next.length > 0 ? next : [emptyRow()]);
    onChange(formatExamples(next));
  };

  const removable =
    rows.length > 1 || rows.some((row) => row.input.trim() !== "" || row.output.trim() !== "");

  return (
    <div class="example-pair-editor" ref={rootRef}>
      {rows.map((row, index) => {
        const n = String(index + 1);
        const inputId = `${baseId}-in-${n}`;
        const outputId = `${baseId}-out-${n}`;
        return (
          // Rows have no identity of their own: a removed row shifts the others up.
          <div class="example-pair-editor__row" key={index}>
            <div class="example-pair-editor__header">
              <span class="example-pair-editor__title">{tp("editor.exampleNumber", { n })}</span>
              {removable && (
                <button
                  type="button"
                  class="example-pair-editor__remove"
                  aria-label={`${t("editor.exampleRemove")} — ${tp("editor.exampleNumber", { n })}`}
                  onClick={() => {
                    commit(rows.filter((_, i) => i !== index));
                    setFocusTarget(".example-pair-editor__add");
                  }}
                >
                  {t("editor.exampleRemove")}
                </button>
              )}
            </div>
            <div class="miam-editor__field">
              <label class="miam-editor__label" for={inputId}>
                {t("editor.exampleInput")}
              </label>
              <input
                id={inputId}
                type="text"
                aria-label={`${t("editor.exampleInput")} — ${tp("editor.exampleNumber", { n })}`}
                value={row.input}
                placeholder={t("editor.exampleInputPlaceholder")}
                onInput={(e) =>
                  commit(updateExamplePair(rows, index, { input: e.currentTarget.value }))
                }
              />
            </div>
            <div class="miam-editor__field">
              <label class="miam-editor__label" for={outputId}>
                {t("editor.exampleOutput")}
              </label>
              <input
                id={outputId}
                type="text"
                aria-label={`${t("editor.exampleOutput")} — ${tp("editor.exampleNumber", { n })}`}
                value={row.output}
                placeholder={t("editor.exampleOutputPlaceholder")}
                onInput={(e) =>
                  commit(updateExamplePair(rows, index, { output: e.currentTarget.value }))
                }
              />
            </div>
          </div>
        );
      })}
      {rows.length < maxRows && (
        <button
          type="button"
          class="example-pair-editor__add"
          onClick={() => {
            setRows([...rows, emptyRow()]);
            setFocusTarget(".example-pair-editor__row:last-of-type input");
          }}
        >
          {t("editor.exampleAdd")}
        </button>
      )}
    </div>
  );
}
