// Choosing one item from a searchable list.
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { rankItems } from "../shared/words";
import { emacsCaret, nextEnabled, pickerKey } from "./pickerKeys";
import { useAnchoredList } from "./anchoredList";

export interface SingleItem {
  id: string;
  displayName: string;
  selectedLabel?: string;
  description?: string;
  searchText?: string;
  disabled?: boolean;
}

export interface SingleSelectPickerProps {
  label: string;
  items: readonly SingleItem[];
  value: string | null;
  onChange: (id: string) => void;
  onReselect?: () => void;
  showIds?: boolean;
  isDisabled?: boolean;
}

export function closedText(items: readonly SingleItem[], value: string | null, showIds: boolean): string {
  const item = items.find((candidate) => candidate.id === value);
  if (!item) return showIds && value !== null ? value : "";
  const name = item.selectedLabel ?? item.displayName;
  return showIds ? `${name} (${item.id})` : name;
}

export function SingleSelectPicker({ label, items, value, onChange, onReselect, showIds = false, isDisabled = false }: SingleSelectPickerProps) {
  useLanguage();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(-1);
  const [fieldsetDisabled, setFieldsetDisabled] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const field = useRef<HTMLDivElement>(null);
  const listId = useId();
  const disabled = isDisabled || fieldsetDisabled;

  const ranked = useMemo(
    () =>
      rankItems(
        items.map((item) => ({ ...item, searchText: [item.searchText, item.description].filter(Boolean).join(" ") || undefined })),
        query,
      ),
    [items, query],
  );
  const enabled = (index: number) => !ranked[index]?.disabled;

  // An enclosing disabled field set disables the picker too.
  useEffect(() => {
    const fieldset = input.current?.closest("fieldset");
    const check = () => setFieldsetDisabled(Boolean(input.current?.closest("fieldset:disabled")));
    check();
    if (!fieldset) return;
    const observer = new MutationObserver(check);
    observer.observe(fieldset, { attributes: true, attributeFilter: ["disabled"] });
    return () => observer.disconnect();
  }, []);

  // The picker closes when its value changes or it becomes disabled.
  useEffect(() => {
    setOpen(false);
    setQuery("");
  }, [value, disabled]);

  const openList = () => {
    if (disabled) return;
    setOpen(true);
  };
  const close = () => {
    setOpen(false);
    setQuery("");
    setActive(-1);
  };
  const choose = (item: SingleItem) => {
    if (item.disabled) return;
    close();
    if (item.id === value) onReselect?.();
    else onChange(item.id);
    input.current?.focus();
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    const key = pickerKey(event);
    if (key === "down" || key === "up") {
      event.preventDefault();
      if (!open) openList();
      setActive(nextEnabled(ranked.length, open ? active : -1, key === "down" ? 1 : -1, enabled));
    } else if (key === "enter") {
      const item = open ? ranked[active] : undefined;
      if (item) {
        event.preventDefault();
        choose(item);
      }
    } else if (key === "escape") {
      if (open) {
        event.preventDefault();
        event.stopPropagation();
        close();
      }
    } else if (key === "edit") {
      emacsCaret(event);
    }
  };

  const activeItem = open ? ranked[active] : undefined;
  const listStyle = useAnchoredList(field, open);
  return (
    <div className="picker">
      <div className="picker-field" ref={field}>
        <input
          ref={input}
          role="combobox"
          aria-label={label}
          aria-expanded={open}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={activeItem ? `${listId}-${activeItem.id}` : undefined}
          placeholder={showIds ? t("Search by name or ID…") : t("Search options…")}
          disabled={disabled}
          value={open ? query : closedText(items, value, showIds)}
          onFocus={(event) => {
            if (!open) event.currentTarget.select();
          }}
          onClick={openList}
          onCompositionStart={openList}
          onBlur={close}
          onChange={(event) => {
            setQuery(event.target.value);
            setActive(-1);
            setOpen(true);
          }}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="button"
          data-variant="icon"
          aria-label={t("Show options")}
          aria-expanded={open}
          disabled={disabled}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            if (open) close();
            else {
              openList();
              input.current?.focus();
            }
          }}
        >
          <span aria-hidden="true">▾</span>
        </button>
      </div>
      {open ? (
        <ul className="listbox picker-list" role="listbox" id={listId} aria-label={label} style={listStyle}>
          {ranked.length === 0 ? (
            <li className="picker-empty" role="presentation">
              {t("No matching results")}
            </li>
          ) : (
            ranked.map((item, index) => (
              <li
                key={item.id}
                id={`${listId}-${item.id}`}
                role="option"
                aria-selected={item.id === value}
                aria-disabled={item.disabled || undefined}
                data-disabled={item.disabled || undefined}
                data-active={index === active || undefined}
                className="listbox-item"
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => choose(item)}
              >
                <span className="check" aria-hidden="true">
                  {item.id === value ? "✓" : ""}
                </span>
                <span>
                  <span>{item.displayName}</span>
                  {item.description || showIds ? <span className="small muted item-second-line">{item.description ?? item.id}</span> : null}
                </span>
              </li>
            ))
          )}
          <li role="presentation" className="keyboard-hint picker-empty">
            {t("↑↓ / Ctrl+N/P Move · Enter Select · Esc Close")}
          </li>
        </ul>
      ) : null}
    </div>
  );
}
