// The command palette and quick open: a modal list with a search field that keeps focus, the first
// match active, wrapping movement, and at most one chosen item per opening.
import { useId, useMemo, useRef, useState } from "react";
import { Dialog, Heading, Modal, ModalOverlay } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { matchesAll } from "../shared/words";

export interface ListItem {
  id: string;
  label: string;
  description?: string;
  disabledReason?: string | null;
  shortcut?: string;
  shortcutAria?: string;
  keywords: string[];
}

export interface ListDialogProps {
  title: string;
  placeholder: string;
  items: readonly ListItem[];
  onChoose(id: string): void;
  onClose(): void;
}

export function ListDialog({ title, placeholder, items, onChoose, onClose }: ListDialogProps) {
  useLanguage();
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const chosen = useRef(false);
  const listId = useId();
  const shown = useMemo(
    () => items.filter((item) => matchesAll([item.label, item.description ?? "", ...item.keywords].join("\n"), query)),
    [items, query],
  );
  const current = shown.length === 0 ? -1 : Math.min(active, shown.length - 1);

  const choose = (item: ListItem | undefined) => {
    if (!item || item.disabledReason || chosen.current) return;
    chosen.current = true;
    onChoose(item.id);
  };
  const move = (step: 1 | -1) => {
    if (shown.length === 0) return;
    setActive((current < 0 ? 0 : current + step + shown.length) % shown.length);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) {
      event.stopPropagation();
      return;
    }
    const ctrlOnly = event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
    if (event.key === "ArrowDown" || (ctrlOnly && event.key.toLowerCase() === "n")) {
      event.preventDefault();
      move(1);
    } else if (event.key === "ArrowUp" || (ctrlOnly && event.key.toLowerCase() === "p")) {
      event.preventDefault();
      move(-1);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (event.repeat || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
      choose(shown[current]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      if (!event.repeat) onClose();
    }
  };

  return (
    <ModalOverlay className="modal-overlay" isOpen isDismissable isKeyboardDismissDisabled onOpenChange={(open) => !open && onClose()}>
      <Modal className="modal list-dialog">
        <Dialog className="dialog" aria-label={title}>
          <div className="dialog-header">
            <Heading slot="title">{title}</Heading>
            <Button variant="icon" aria-label={t("Close {0}", title)} onPress={onClose}>
              <span aria-hidden="true">×</span>
            </Button>
          </div>
          <div className="dialog-body">
          <input
            className="text-input list-dialog-field"
            type="search"
            autoFocus
            role="combobox"
            aria-label={placeholder}
            aria-expanded="true"
            aria-controls={listId}
            aria-activedescendant={current >= 0 ? `${listId}-${current}` : undefined}
            placeholder={placeholder}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setActive(0);
            }}
            onKeyDown={onKeyDown}
          />
          <ul className="list-dialog-list" role="listbox" id={listId} aria-label={title}>
            {shown.map((item, index) => (
              <li
                key={item.id}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={index === current}
                aria-disabled={item.disabledReason ? true : undefined}
                aria-keyshortcuts={item.shortcutAria}
                data-active={index === current || undefined}
                data-disabled={item.disabledReason ? true : undefined}
                className="list-dialog-item"
                onMouseDown={(event) => event.preventDefault()}
                onMouseMove={() => index !== current && setActive(index)}
                onClick={() => choose(item)}
              >
                <span className="list-dialog-text">
                  <span className="list-dialog-label">{item.label}</span>
                  {item.description ? <span className="small muted">{item.description}</span> : null}
                  {item.disabledReason ? <span className="small muted">{item.disabledReason}</span> : null}
                </span>
                {item.shortcut ? <kbd className="keyboard-hint">{item.shortcut}</kbd> : null}
              </li>
            ))}
          </ul>
          {shown.length === 0 ? (
            <p className="muted list-dialog-empty" role="status">
              {t("palette: No matching results")}
            </p>
          ) : null}
          <p className="keyboard-hint list-dialog-footer">{t("↑↓ / Ctrl+N/P Move · Enter Open · Esc Close")}</p>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
