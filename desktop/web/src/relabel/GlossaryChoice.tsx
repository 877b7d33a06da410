// The "Save to glossary" picker shared by the term registration and the glossary editor: an existing
// glossary by id, or "" for a new one.
import { t } from "../i18n";
import type { Glossary } from "../newTranscription/terms";

export interface GlossaryChoiceProps {
  glossaries: readonly Glossary[];
  value: string;
  disabled: boolean;
  onChoose(id: string): void;
}

export function GlossaryChoice({ glossaries, value, disabled, onChoose }: GlossaryChoiceProps) {
  return (
    <label className="term-field">
      <span>{t("Save to glossary")}</span>
      <select value={value} disabled={disabled} onChange={(e) => onChoose(e.currentTarget.value)}>
        <option value="">{t("Create a new glossary")}</option>
        {glossaries.map((g) => (
          <option key={g.id} value={g.id}>
            {g.name}
          </option>
        ))}
      </select>
    </label>
  );
}
