// The suggestions part of the term registration: the button that asks for them (or asks again),
// what came back, and a way into the glossary editor.
import { t } from "../i18n";
import { Button } from "../components/Button";
import type { TermCandidate } from "../native/facade/glossary";
import type { TermState } from "./termState";
import { suggestionsOffered } from "./terms";
import type { Loaded } from "./useTermRegistration";

export interface TermSuggestionsProps {
  state: TermState;
  loaded: Loaded;
  offered: boolean;
  modeChanged: boolean;
  modeLabel: string | null;
  onFind(): void;
  onReview(candidate: TermCandidate): void;
  onEditor(): void;
}

export function TermSuggestions({ state, loaded, offered, modeChanged, modeLabel, onFind, onReview, onEditor }: TermSuggestionsProps) {
  const open = (state.candidates ?? []).filter((c) => !state.done.has(c.original));
  return (
    <div className="term-suggestions">
      {offered ? (
        <p>
          <Button isDisabled={loaded.readiness === "login_required" || state.pending} onPress={onFind}>
            {state.queryError ? t("Try finding terms again") : t("Find term suggestions")}
          </Button>
          {loaded.readiness === "login_required" ? <span className="muted"> {t("Sign-in required")}</span> : null}
        </p>
      ) : state.queryError && suggestionsOffered(loaded.readiness, loaded.mode !== null, state.transcript, false) ? (
        <p>
          <Button isDisabled={state.pending} onPress={onFind}>
            {t("Try finding terms again")}
          </Button>
        </p>
      ) : null}
      {modeChanged ? (
        <p role="alert">
          {modeLabel ? `${t(modeLabel)} — ` : null}
          {t("The destination changed. Review it before trying again.")}
        </p>
      ) : null}
      {state.queryError ? <p role="alert">{t("Suggestions could not be confirmed. Retrying may incur another charge. You can register a term manually.")}</p> : null}
      {state.candidates ? (
        <>
          <p role="status">
            {state.candidates.length === 0
              ? t("No candidates found. This does not mean every term is correct.")
              : open.length === 0
                ? t("All suggested terms have been reviewed.")
                : t("Suggestions may be wrong or miss terms. Check each one in context.")}
          </p>
          <div className="term-candidates">
            {open.map((c) => (
              <Button key={c.original} variant="secondary" onPress={() => onReview(c)}>
                {t("Review {0}", c.original)}
              </Button>
            ))}
          </div>
        </>
      ) : null}
      <Button variant="link" onPress={onEditor}>
        {t("Manage glossary terms…")}
      </Button>
    </div>
  );
}
