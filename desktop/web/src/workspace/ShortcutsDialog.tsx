// The keyboard shortcuts dialog: every command with a shortcut plus the keys other views own, grouped
// in order of first appearance and filtered by all words over both languages.
import { useMemo, useState } from "react";
import { dictionary, language, t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { matchesAll } from "../shared/words";
import { commandTable, extraShortcutRows, transcriptActionsAlternate, type Group } from "./commands";
import { shortcutText } from "./model";

interface Row {
  label: string;
  keys: string;
  group: Group;
  context: string;
}

function rows(): Row[] {
  const all: Row[] = [];
  for (const command of commandTable) {
    if (!command.shortcut || !command.group || !command.context) continue;
    let keys = shortcutText(command.shortcut);
    if (command.id === "transcriptActions") keys += ` / ${shortcutText(transcriptActionsAlternate)}`;
    all.push({ label: command.shortcutsLabel ?? command.label, keys, group: command.group, context: command.context });
  }
  for (const [label, keys, group, context] of extraShortcutRows) all.push({ label, keys, group, context });
  return all;
}

const both = (key: string) => {
  const entry = dictionary.get(key);
  return entry ? `${entry.ja}\n${entry.en}` : key;
};

export function ShortcutsDialog({ onClose }: { onClose(): void }) {
  useLanguage();
  const [query, setQuery] = useState("");
  const all = useMemo(rows, []);
  const shown = all.filter((row) => matchesAll([both(row.label), both(row.context), both(row.group), row.keys].join("\n"), query));
  const groups: Group[] = [];
  for (const row of shown) if (!groups.includes(row.group)) groups.push(row.group);
  const japanese = language() === "ja";
  return (
    <DialogShell title={t("Keyboard shortcuts")} isOpen dismissable onClose={onClose} width={640}>
      <div
        onKeyDown={(event) => {
          // Composing keys and a repeated Escape stay inside the dialog.
          if (event.nativeEvent.isComposing || (event.key === "Escape" && event.repeat)) {
            event.stopPropagation();
            if (event.key === "Escape") event.preventDefault();
          }
        }}
      >
        <input
          className="text-input"
          type="search"
          autoFocus
          aria-label={t("shortcuts field: Search shortcuts")}
          placeholder={t("Search shortcuts…")}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <p className="small muted">
          {t("Shortcuts apply to the active screen. Text editing and IME take priority; background commands are paused while a dialog or menu is open.")}
        </p>
        {groups.length === 0 ? <p className="muted">{t("No matching shortcuts")}</p> : null}
        {groups.map((group) => (
          <section key={group} className="shortcut-group">
            <h3>{t(group)}</h3>
            <dl className="shortcut-rows">
              {shown
                .filter((row) => row.group === group)
                .map((row) => (
                  <div key={row.label + row.context} className="shortcut-row">
                    <dt>
                      {t(row.label)}
                      <span className="small muted">
                        {" "}
                        {t(row.context)}
                        {japanese ? ` · ${dictionary.get(row.label)?.en ?? row.label}` : ""}
                      </span>
                    </dt>
                    <dd>
                      <kbd>{row.keys}</kbd>
                    </dd>
                  </div>
                ))}
            </dl>
          </section>
        ))}
      </div>
    </DialogShell>
  );
}
