// The suggested times of the new-transcription form: ranges where the recording heard speech or
// application audio; choosing one fills the form's range.
import { useCallback, useEffect, useState } from "react";
import { Button } from "../components/Button";
import { SourceLabel } from "../components/SourceLabel";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { candidateRangeText } from "./candidates";
import { suggestedRanges, type SuggestedRange } from "./suggestions";
import { useLatestRequest } from "../shared/useLatestRequest";

const SHOWN = 5;

export interface RangeSuggestionsProps {
  disabled: boolean;
  // Names of the recorded sources by source key, for applications whose presentation is not known.
  names: Readonly<Record<string, string>>;
  onChoose(range: SuggestedRange): void;
}

export function RangeSuggestions({ disabled, names, onChoose }: RangeSuggestionsProps) {
  useLanguage();
  const facade = useFacade();
  const [state, setState] = useState<{ kind: "pending" } | { kind: "failed" } | { kind: "done"; ranges: SuggestedRange[] }>({ kind: "pending" });
  const request = useLatestRequest();

  const load = useCallback(() => {
    const mine = request.begin();
    setState({ kind: "pending" });
    facade.recordingSuggestions().then(
      (reply) => mine() && setState({ kind: "done", ranges: suggestedRanges(reply, SHOWN) }),
      () => mine() && setState({ kind: "failed" }),
    );
  }, [facade]);
  useEffect(() => {
    load();
    return () => {
      request.drop();
    };
  }, [load]);

  if (state.kind === "pending" || (state.kind === "done" && state.ranges.length === 0)) return null;
  if (state.kind === "failed") {
    return (
      <p className="muted small nt-suggestions">
        {t("Suggested times could not be loaded.")}{" "}
        <Button variant="link" onPress={load}>
          {t("Retry suggested times")}
        </Button>
      </p>
    );
  }
  return (
    <div className="nt-suggestions" role="group" aria-label={t("Suggested times")}>
      <span className="nt-field-label">{t("Suggested times")}</span>
      <ul>
        {state.ranges.map((range) => (
          <li key={`${range.start}:${range.end}`}>
            <Button variant="secondary" isDisabled={disabled} onPress={() => onChoose(range)}>
              {candidateRangeText(range.start, range.end)}
              {range.sources.map((source) => (
                <SourceLabel key={source} source={source} fallbackName={names[source]} />
              ))}
            </Button>
          </li>
        ))}
      </ul>
    </div>
  );
}
