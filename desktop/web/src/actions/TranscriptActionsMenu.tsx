// The transcript actions menu: a searchable popover of what can be done to one conversation.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { Dialog, Popover } from "react-aria-components";
import { dictionary, t, useLanguage } from "../i18n";
import { shortcutText } from "../shared/shortcuts";
import { matchesAll } from "../shared/words";

export type ActionId =
  | "copy-text"
  | "copy-link"
  | "copy-summary"
  | "copy-transcript"
  | "rename-title"
  | "saved-rerun"
  | "open-calendar-event"
  | "improve-transcription"
  | "register-term"
  | "run-settings"
  | "delete-transcript";

export interface ActionItem {
  id: ActionId;
  label: string;
  description?: string;
  disabledReason?: string;
  enabled: boolean;
  separator: boolean;
  danger?: boolean;
  shortcut?: { key: string; code: string; alt: boolean; text: string };
  keywords: string[];
}

// Where the workspace opens the menu: at an anchor element, or at a pointer position.
export interface ActionsMenuTarget {
  runId: string;
  anchor: Element | null;
  point?: { x: number; y: number };
}

export interface MenuRun {
  id: string;
  title: string | null;
  calendarEventKey?: string | null;
}

function both(key: string): string[] {
  const entry = dictionary.get(key);
  return entry ? [entry.en, entry.ja] : [key];
}

// The items in order. `final`: the run has its final transcript; `busy`: a job runs on it or its
// summary is regenerated; `generating`: its summary is regenerated.
export function actionItems(run: MenuRun, final: boolean, busy: boolean, generating: boolean): ActionItem[] {
  const wait = t("Wait for the current job to finish");
  const hasCalendar = Boolean(run.calendarEventKey);
  const item = (id: ActionId, key: string, extra: Partial<ActionItem> = {}): ActionItem => ({
    id,
    label: t(key),
    enabled: true,
    separator: false,
    keywords: both(key),
    ...extra,
  });
  const items: ActionItem[] = [
    item("copy-text", "Copy transcript text", {
      enabled: final,
      description: final ? undefined : t("Final output is not ready yet"),
      shortcut: { key: "c", code: "KeyC", alt: false, text: shortcutText({ key: "c" }) },
    }),
    item("copy-link", "Copy deep link", { shortcut: { key: "c", code: "KeyC", alt: true, text: shortcutText({ key: "c", option: true }) } }),
    item("copy-summary", "Copy summary file path", { enabled: final, description: "summary.md", keywords: [...both("Copy summary file path"), "summary.md"] }),
    item("copy-transcript", "Copy transcript file path", { enabled: final, description: "JSONL", keywords: [...both("Copy transcript file path"), "JSONL"] }),
    item("rename-title", "Rename Title…", {
      separator: true,
      enabled: !generating,
      disabledReason: generating ? wait : undefined,
      shortcut: { key: "r", code: "KeyR", alt: true, text: shortcutText({ key: "r", option: true }) },
    }),
    item("saved-rerun", "Rerun with different settings…", {
      enabled: !busy,
      disabledReason: busy ? wait : undefined,
      keywords: [...both("Rerun with different settings…"), ...both("Relabel…"), ...both("Regenerate summary"), ...both("Retry failed sections")],
    }),
  ];
  if (hasCalendar) items.push(item("open-calendar-event", "Open in Calendar", { separator: true }));
  items.push(
    item("improve-transcription", "Register voice", { enabled: final }),
    item("register-term", "Register term", { enabled: final }),
    item("run-settings", "Run settings", { separator: !hasCalendar }),
    item("delete-transcript", "Delete transcript…", { separator: true, danger: true, enabled: !busy, disabledReason: busy ? wait : undefined }),
  );
  return items;
}

export interface TranscriptActionsMenuProps {
  isOpen: boolean;
  run: MenuRun;
  final: boolean;
  busy: boolean;
  generating: boolean;
  // The anchor element, or a pointer position in window coordinates.
  anchor: RefObject<Element | null> | { x: number; y: number };
  onClose: () => void;
  // Runs an item; called once per opening, after the menu has closed.
  onAction: (id: ActionId) => void;
  // Ctrl+K: back to the workspace's search field.
  onFocusSearch?: () => void;
}

export function TranscriptActionsMenu({ isOpen, run, final, busy, generating, anchor, onClose, onAction, onFocusSearch }: TranscriptActionsMenuProps) {
  useLanguage();
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const search = useRef<HTMLInputElement>(null);
  const point = useRef<HTMLSpanElement>(null);
  const ran = useRef(false);
  const lastKey = useRef<string | null>(null);
  const items = useMemo(() => actionItems(run, final, busy, generating), [run, final, busy, generating]);
  const shown = query.trim() === "" ? items : items.filter((item) => matchesAll([item.label, item.description ?? "", ...item.keywords].join(" "), query));

  useEffect(() => {
    if (isOpen) {
      setQuery("");
      setActive(0);
      ran.current = false;
    }
  }, [isOpen]);
  useEffect(() => setActive(0), [query]);

  const runItem = (item: ActionItem | undefined) => {
    if (!item || !item.enabled || ran.current) return;
    ran.current = true;
    onClose();
    onAction(item.id);
  };
  const move = (delta: number) => {
    if (shown.length === 0) return;
    setActive((index) => (index + delta + shown.length) % shown.length);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if ((event.key === "Enter" || event.key === "Escape") && event.repeat) {
      event.preventDefault();
      return;
    }
    const ctrl = event.ctrlKey || event.metaKey;
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
      return;
    }
    if (ctrl && (event.key.toLowerCase() === "k" || (event.shiftKey && event.key.toLowerCase() === "c"))) {
      event.preventDefault();
      onFocusSearch?.();
      search.current?.focus();
      return;
    }
    if (event.key === "ArrowDown" || (event.ctrlKey && event.key.toLowerCase() === "n")) {
      event.preventDefault();
      move(1);
      return;
    }
    if (event.key === "ArrowUp" || (event.ctrlKey && event.key.toLowerCase() === "p")) {
      event.preventDefault();
      move(-1);
      return;
    }
    if (event.key === "Enter") {
      event.preventDefault();
      if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
      runItem(shown[active]);
      return;
    }
    if (ctrl) {
      const match = items.find(
        (item) =>
          item.shortcut &&
          item.id !== "copy-text" &&
          item.shortcut.alt === event.altKey &&
          (item.shortcut.alt ? event.code === item.shortcut.code : event.key.toLowerCase() === item.shortcut.key),
      );
      if (match) {
        event.preventDefault();
        runItem(match);
      }
    }
    lastKey.current = event.key;
  };

  const pointer = "x" in anchor ? anchor : null;
  const triggerRef = pointer ? point : (anchor as RefObject<Element | null>);
  return (
    <>
      {pointer ? <span ref={point} aria-hidden="true" style={{ position: "fixed", left: pointer.x, top: pointer.y, width: 0, height: 0 }} /> : null}
      <Popover
        className="popover actions-menu"
        isOpen={isOpen}
        onOpenChange={(open) => {
          if (!open) onClose();
        }}
        triggerRef={triggerRef as RefObject<Element>}
        placement={pointer ? "bottom start" : "bottom end"}
        offset={pointer ? 0 : 6}
      >
        <Dialog aria-label={run.title || t("Transcript actions")} className="actions-menu-dialog">
          <div onKeyDown={onKeyDown}>
          <div className="actions-menu-header">{run.title || t("Transcript actions")}</div>
          <div className="actions-menu-search">
            <input
              ref={search}
              type="search"
              autoFocus
              aria-label={t("Search actions…")}
              placeholder={t("Search actions…")}
              value={query}
              role="combobox"
              // The list is gone while nothing matches: the combobox is collapsed and points at nothing.
              aria-expanded={shown.length > 0}
              aria-controls={shown.length > 0 ? "transcript-actions-list" : undefined}
              aria-activedescendant={shown[active] ? `transcript-action-${shown[active].id}` : undefined}
              onChange={(event) => setQuery(event.target.value)}
            />
          </div>
          {shown.length === 0 ? (
            <p className="actions-menu-empty" role="status">
              {t("No matching actions")}
            </p>
          ) : (
            <ul className="actions-menu-list" role="listbox" id="transcript-actions-list" aria-label={t("Transcript actions")}>
              {shown.map((item, index) => (
                <li key={item.id} role="presentation">
                  {item.separator && query.trim() === "" && index > 0 ? <div className="actions-menu-separator" aria-hidden="true" /> : null}
                  <div
                    id={`transcript-action-${item.id}`}
                    role="option"
                    aria-selected={index === active}
                    aria-disabled={!item.enabled || undefined}
                    data-focused={index === active || undefined}
                    data-danger={item.danger || undefined}
                    title={!item.enabled ? item.disabledReason : undefined}
                    className="actions-menu-item"
                    onPointerMove={() => setActive(index)}
                    onClick={() => runItem(item)}
                  >
                    <span className="actions-menu-item-label">{item.label}</span>
                    {item.description ? <span className="actions-menu-item-description">{item.description}</span> : null}
                    {!item.enabled && item.disabledReason ? <span className="actions-menu-item-description">{item.disabledReason}</span> : null}
                    {item.shortcut ? <kbd className="actions-menu-item-shortcut">{item.shortcut.text}</kbd> : null}
                  </div>
                </li>
              ))}
            </ul>
          )}
          <div className="actions-menu-footer">{t("↑↓ / Ctrl+N/P Move · Enter Open · Esc Close")}</div>
          </div>
        </Dialog>
      </Popover>
    </>
  );
}
