// Choosing several speakers or calendars: chips for the chosen ids and a searchable list.
import { useId, useMemo, useRef, useState, type ReactNode } from "react";
import { Button as AriaButton, Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { rankItems } from "../shared/words";
import { SpeakerBadge } from "./SpeakerBadge";
import { emacsCaret, nextEnabled, pickerKey } from "./pickerKeys";
import { useAnchoredList } from "./anchoredList";

export interface PickerItem {
  id: string;
  displayName: string;
}

export interface MultiSelectPickerProps {
  kind: "speakers" | "calendars";
  label: string;
  items: readonly PickerItem[];
  value: readonly string[];
  onChange: (ids: string[]) => void;
  status?: ReactNode;
  error?: string | null;
  help?: string;
  attendeeIds?: readonly string[];
  isDisabled?: boolean;
}

export function MultiSelectPicker({ kind, label, items, value, onChange, status, error, help, attendeeIds, isDisabled }: MultiSelectPickerProps) {
  useLanguage();
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [spaceSelects, setSpaceSelects] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLDivElement>(null);
  const listId = useId();
  const labelId = useId();
  const ranked = useMemo(() => rankItems(items, query), [items, query]);
  const chosen = new Set(value);
  const byId = new Map(items.map((item) => [item.id, item]));

  const toggle = (id: string) => onChange(chosen.has(id) ? value.filter((v) => v !== id) : [...value, id]);

  const move = (step: 1 | -1) => {
    if (!open) {
      setOpen(true);
      setActive(ranked.length > 0 ? 0 : -1);
    } else {
      setActive(nextEnabled(ranked.length, active, step));
    }
    setSpaceSelects(true);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    const key = pickerKey(event);
    if (key === null) return;
    if (key === "down" || key === "up") {
      event.preventDefault();
      move(key === "down" ? 1 : -1);
    } else if (key === "enter" || (key === "space" && (query === "" || spaceSelects))) {
      const item = open ? ranked[active] : undefined;
      if (!item) return;
      event.preventDefault();
      toggle(item.id);
      setQuery("");
    } else if (key === "escape") {
      if (open) {
        event.preventDefault();
        event.stopPropagation();
        setOpen(false);
      }
    } else if (key === "edit") {
      emacsCaret(event);
      setSpaceSelects(false);
    }
  };

  const nameOf = (id: string) => byId.get(id)?.displayName ?? id;
  const emptyText = items.length === 0
    ? t(kind === "speakers" ? "No registered speakers" : "No available calendars")
    : t(kind === "speakers" ? "No matching speakers" : "No matching calendars");
  const helpText = help ?? (kind === "calendars" ? t("Select multiple calendars.") : undefined);
  const activeItem = open ? ranked[active] : undefined;
  const listStyle = useAnchoredList(field, open);

  return (
    <div
      className="picker"
      ref={root}
      onBlur={(event) => {
        if (!root.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <div className="picker-head">
        <span id={labelId}>{label}</span>
        <span className="small muted" aria-live="polite">
          {status ?? t("{0} selected", value.length)}
        </span>
      </div>
      <div className="picker-field" ref={field}>
        {value.map((id) => {
          const known = byId.get(id);
          const name = known ? known.displayName : t("Unavailable: {0}", id);
          return (
            <span className="chip" key={id}>
              {known && kind === "speakers" ? <SpeakerBadge id={id} displayName={known.displayName} /> : <span>{name}</span>}
              <button
                type="button"
                aria-label={t("Remove {0}", name)}
                disabled={isDisabled}
                onClick={() => {
                  onChange(value.filter((v) => v !== id));
                  input.current?.focus();
                }}
              >
                ×
              </button>
            </span>
          );
        })}
        <input
          ref={input}
          role="combobox"
          aria-labelledby={labelId}
          aria-expanded={open}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={activeItem ? `${listId}-${activeItem.id}` : undefined}
          placeholder={t("Search by name or ID…")}
          value={query}
          disabled={isDisabled}
          onChange={(event) => {
            setQuery(event.target.value);
            setOpen(true);
            setActive(-1);
            setSpaceSelects(false);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {open ? (
        <ul className="listbox picker-list" role="listbox" id={listId} aria-label={t("{0} options", label)} aria-multiselectable="true" style={listStyle}>
          {ranked.length === 0 ? (
            <li className="picker-empty" role="presentation">
              {emptyText}
            </li>
          ) : (
            ranked.map((item, index) => (
              <li
                key={item.id}
                id={`${listId}-${item.id}`}
                role="option"
                aria-selected={chosen.has(item.id)}
                className="listbox-item"
                data-active={index === active || undefined}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => {
                  toggle(item.id);
                  setQuery("");
                  setActive(index);
                }}
              >
                <span className="check" aria-hidden="true">
                  {chosen.has(item.id) ? "✓" : ""}
                </span>
                {kind === "speakers" ? <SpeakerBadge id={item.id} displayName={item.displayName} /> : <span>{item.displayName}</span>}
                <span className="item-id">{item.id}</span>
              </li>
            ))
          )}
          <li role="presentation" className="keyboard-hint picker-empty">
            {t("↑↓ / Ctrl+N/P Move ·")} {query === "" || spaceSelects ? t("Enter / Space") : t("Enter")} {t("Select / remove · Esc Close")}
          </li>
        </ul>
      ) : null}
      {attendeeIds && attendeeIds.length > 0 ? (
        <MenuTrigger>
          <AriaButton className="button" data-variant="link">
            {t("Choose from event attendees")}
          </AriaButton>
          <Popover placement="bottom start">
            <Menu className="menu" disabledKeys={attendeeIds.filter((id) => chosen.has(id))} onAction={(key) => toggle(String(key))}>
              {attendeeIds.map((id) => (
                <MenuItem key={id} id={id} className="menu-item" textValue={nameOf(id)}>
                  <SpeakerBadge id={id} displayName={nameOf(id)} />
                </MenuItem>
              ))}
            </Menu>
          </Popover>
        </MenuTrigger>
      ) : null}
      {error ? <p className="field-error">{error}</p> : null}
      {helpText ? <p className="small muted">{helpText}</p> : null}
    </div>
  );
}
