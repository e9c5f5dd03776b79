import type { ComponentChildren } from "preact";
import { useId } from "preact/hooks";

export interface AccordionProps {
  title: string;
  open: boolean;
  onToggle: () => void;
  children: ComponentChildren;
}

/** A collapsible section; its panel exists only while it is open. */
export function Accordion({ title, open, onToggle, children }: AccordionProps) {
  const panelId = useId();
  return (
    <div class="accordion">
      <button
        type="button"
        class="accordion__trigger"
        aria-expanded={open}
        aria-controls={panelId}
        onClick={onToggle}
      >
        <span class="accordion__title">{title}</span>
        <span class="accordion__chevron" aria-hidden="true">
          {open ? "▾" : "▸"}
        </span>
      </button>
      {open && (
        <div id={panelId} class="accordion__panel">
          {children}
        </div>
      )}
    </div>
  );
}
