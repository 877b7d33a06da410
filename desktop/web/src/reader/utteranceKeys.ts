// Keyboard in the utterances: one tab stop for the whole text. Tab and Shift+Tab leave it; ↑/↓ move to
// the same control of the next or previous utterance, ←/→ between an utterance's controls, Home/End
// to the first or last utterance. True when the key was taken.
const tabbable = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function controlsOf(fragment: Element): HTMLElement[] {
  return [...fragment.querySelectorAll<HTMLElement>(tabbable)];
}

function focusControl(fragment: Element | null | undefined, at: number): boolean {
  if (!(fragment instanceof HTMLElement)) return false;
  const controls = controlsOf(fragment);
  const target = controls[Math.max(0, Math.min(at, controls.length - 1))] ?? fragment;
  target.focus({ preventScroll: true });
  target.scrollIntoView({ block: "nearest" });
  return true;
}

// The first utterance whose bottom lies below the top of the scrolled view (the utterances lie in
// document order from top to bottom).
function firstShown(container: HTMLElement): HTMLElement | null {
  const fragments = container.querySelectorAll<HTMLElement>(".reader-fragment");
  const top = (container.closest(".reader-scroll") ?? container).getBoundingClientRect().top;
  let low = 0;
  let high = fragments.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (fragments[middle].getBoundingClientRect().bottom <= top) low = middle + 1;
    else high = middle;
  }
  return fragments[low] ?? null;
}

export function utteranceKeys(event: React.KeyboardEvent<HTMLElement>, container: HTMLElement): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey || event.nativeEvent.isComposing) return false;
  const target = event.target as HTMLElement;
  if (event.key === "Tab" && target === container && !event.shiftKey) {
    // From the text itself, Tab goes into the utterances, at the first one in view.
    if (!focusControl(firstShown(container), 0)) return false;
    event.preventDefault();
    return true;
  }
  if (event.key === "Tab") {
    const outside = [...document.querySelectorAll<HTMLElement>(tabbable)].filter(
      (element) => !container.contains(element) && element.tabIndex >= 0 && element.getClientRects().length > 0 && !element.closest("[inert]"),
    );
    const after = (element: HTMLElement) => (container.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    const next = event.shiftKey ? outside.filter((element) => !after(element)).at(-1) : outside.find(after);
    if (!next) return false;
    event.preventDefault();
    next.focus();
    return true;
  }
  if (event.shiftKey) return false;
  const fragment = target.closest<HTMLElement>(".reader-fragment");
  if (!fragment || !container.contains(fragment)) return false;
  const fragments = [...container.querySelectorAll<HTMLElement>(".reader-fragment")];
  const index = fragments.indexOf(fragment);
  const controls = controlsOf(fragment);
  const at = Math.max(0, controls.indexOf(target));
  let moved = false;
  if (event.key === "ArrowDown" || event.key === "ArrowUp") moved = focusControl(fragments[index + (event.key === "ArrowDown" ? 1 : -1)], at) || true;
  else if (event.key === "Home" || event.key === "End") moved = focusControl(event.key === "Home" ? fragments[0] : fragments.at(-1), at);
  else if ((event.key === "ArrowLeft" || event.key === "ArrowRight") && target !== fragment) {
    const next = controls[at + (event.key === "ArrowRight" ? 1 : -1)];
    next?.focus();
    moved = true;
  }
  if (!moved) return false;
  event.preventDefault();
  event.stopPropagation();
  return true;
}

// Focus arriving on an utterance's control from outside the text goes to the utterance last used (the
// first one in view otherwise).
export function enterUtterances(event: React.FocusEvent<HTMLElement>, container: HTMLElement, last: React.MutableRefObject<string | null>) {
  const target = event.target as HTMLElement;
  const fragment = target.closest<HTMLElement>(".reader-fragment");
  const from = event.relatedTarget as Node | null;
  if (from && container.contains(from)) {
    if (fragment) last.current = fragment.dataset.fragment ?? null;
    return;
  }
  // An utterance focused on purpose (a topic, a search hit) keeps it; Tab lands on a control.
  if (!fragment || target === fragment) {
    if (fragment) last.current = fragment.dataset.fragment ?? null;
    return;
  }
  const remembered = last.current ? container.querySelector<HTMLElement>(`[data-fragment="${CSS.escape(last.current)}"]`) : null;
  const wanted = remembered ?? firstShown(container);
  if (wanted && wanted !== fragment) focusControl(wanted, 0);
  else last.current = fragment.dataset.fragment ?? null;
}
