/** The index a tab list's arrow, Home and End keys move to, or null for other keys. */
export function nextTabIndex(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return (current + 1) % count;
    case "ArrowLeft":
    case "ArrowUp":
      return (current - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/**
 * Keyboard for a tab list: the arrows choose the next tab and move the focus
 * onto it (only the chosen tab is in the tab order).
 */
export function tabListKeyDown<T>(
  choices: readonly T[],
  chosen: T,
  choose: (choice: T) => void,
): (event: KeyboardEvent) => void {
  return (event) => {
    const next = nextTabIndex(event.key, choices.indexOf(chosen), choices.length);
    if (next === null) return;
    event.preventDefault();
    const choice = choices[next] as T;
    choose(choice);
    const list = event.currentTarget as HTMLElement;
    // The chosen tab is drawn on the next render; focus it by position.
    requestAnimationFrame(() => list.querySelectorAll<HTMLElement>("[role='tab']")[next]?.focus());
  };
}
