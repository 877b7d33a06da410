// Name and ID suggestions from a language model, and filling them from calendar event participants.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { ReadinessButton, accessStatusText } from "../components/ReadinessButton";
import { SingleSelectPicker } from "../components/SingleSelectPicker";
import { useFacade } from "../native/FacadeContext";
import type { EventParticipant, NameProposal } from "../native/facade/speakers";
import { useLatestRequest } from "../shared/useLatestRequest";

// The processing destination ("cloud", "byok", ...) from the settings; null while unknown.
export function useDestination(): { mode: string | null; failed: boolean; retry(): void; check(): Promise<string> } {
  const facade = useFacade();
  const [mode, setMode] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setFailed(false);
    facade.speakerProcessingMode().then(
      (next) => live && setMode(next),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [facade, attempt]);
  const check = async () => {
    const next = await facade.speakerProcessingMode();
    setMode(next);
    return next;
  };
  return { mode, failed, retry: () => setAttempt((n) => n + 1), check };
}

function destinationText(mode: string): string {
  return mode === "byok"
    ? t("Name generation sends only this name and optional email directly to OpenAI using your key. Provider charges apply.")
    : t("Name generation sends only this name and optional email through Zozovezor to OpenAI. Cloud plan and usage charges apply.");
}

const warningText = (warning: string) =>
  warning === "reading_unconfirmed"
    ? t("The reading is an estimate. Confirm it with the person.")
    : warning === "order_unconfirmed"
      ? t("The given and family name order is uncertain.")
      : t("More name information may be needed.");

type Outcome = { kind: "result"; proposal: NameProposal } | { kind: "failed" } | { kind: "changed" } | null;

export interface NameSuggestionProps {
  name: string;
  locked: boolean;
  // Bumped by the form on every edit of name or id and on registration: cancels and clears.
  generation: number;
  onUse(displayName: string, id: string): void;
}

export function NameSuggestion({ name, locked, generation, onUse }: NameSuggestionProps) {
  useLanguage();
  const facade = useFacade();
  const destination = useDestination();
  const request = useLatestRequest();
  const [pending, setPending] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);

  const drop = () => {
    request.drop();
    setPending(false);
    setOutcome(null);
  };
  useEffect(drop, [generation]);

  const suggest = async () => {
    const mine = request.begin();
    setOutcome(null);
    setPending(true);
    try {
      const seen = destination.mode;
      const now = await destination.check();
      if (!mine()) return;
      if (now !== seen) {
        setOutcome({ kind: "changed" });
        return;
      }
      const proposal = await facade.speakerNameProposal(name.trim(), null);
      if (mine()) setOutcome({ kind: "result", proposal });
    } catch {
      if (mine()) setOutcome({ kind: "failed" });
    } finally {
      if (mine()) setPending(false);
    }
  };

  const proposal = outcome?.kind === "result" ? outcome.proposal : null;
  return (
    <section className="speakers-suggestion" aria-label={t("Name suggestion")}>
      <h3>{t("Name suggestion")}</h3>
      <p className="speakers-muted">
        {destination.mode === null ? (destination.failed ? null : t("Checking name generation destination…")) : destinationText(destination.mode)}{" "}
        {t("Enter a full name or add its reading. Audio and conversation text are not sent. Suggestions do not verify identity or pronunciation.")}
      </p>
      {destination.failed ? (
        <Button variant="link" onPress={destination.retry}>
          {t("Retry connection details")}
        </Button>
      ) : null}
      <div className="speakers-row">
        <ReadinessButton
          operation="name_proposal"
          label={t("Suggest name and ID")}
          pendingLabel={t("Generating name…")}
          pending={pending}
          isDisabled={locked || destination.mode === null || name.trim() === ""}
          action={suggest}
        />
        {pending || outcome ? (
          <Button variant="link" onPress={drop}>
            {t("Continue manually")}
          </Button>
        ) : null}
      </div>
      {outcome?.kind === "changed" ? <p role="alert">{t("Name generation destination changed. Review it and try again.")}</p> : null}
      {outcome?.kind === "failed" ? (
        <div role="alert" className="speakers-notice" data-tone="warning">
          <strong>{t("Name generation unavailable")}</strong>
          <p>{t("Your name and ID have been kept. Continue manually or try again.")}</p>
        </div>
      ) : null}
      {proposal && proposal.components.status !== "suggested" ? (
        <p role="status">{t("Not enough information to split this name. Add the full name or continue manually.")}</p>
      ) : null}
      {proposal && proposal.components.status === "suggested" ? (
        <div className="speakers-proposal" role="status">
          <p>{t("Check the reading and name order before using this suggestion.")}</p>
          {proposal.components.warnings.map((warning) => (
            <p key={warning}>{warningText(warning)}</p>
          ))}
          <p>
            {t("Speaker ID")} <code>{proposal.suggested_id}</code>
          </p>
          {proposal.components.japanese_name ? (
            <div className="speakers-row">
              <span>{proposal.display_name_ja}</span>
              <Button isDisabled={locked} onPress={() => onUse(proposal.display_name_ja, proposal.suggested_id)}>
                {t("Use Japanese name")}
              </Button>
            </div>
          ) : null}
          <div className="speakers-row">
            <span>{proposal.display_name_en}</span>
            <Button isDisabled={locked} onPress={() => onUse(proposal.display_name_en, proposal.suggested_id)}>
              {t("Use English name")}
            </Button>
          </div>
        </div>
      ) : null}
    </section>
  );
}

export interface ParticipantPickerProps {
  participants: readonly EventParticipant[];
  locked: boolean;
  onGenerating(generating: boolean): void;
  // The participant's person key comes along, so the registered speaker can be linked to that person.
  onFill(displayName: string, id: string, personKey: string): void;
}

// Choosing an event participant asks for a name and ID suggestion for that person and fills the fields.
export function ParticipantPicker({ participants, locked, onGenerating, onFill }: ParticipantPickerProps) {
  useLanguage();
  const facade = useFacade();
  const destination = useDestination();
  const request = useLatestRequest();
  const [chosen, setChosen] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const generating = useRef(onGenerating);
  generating.current = onGenerating;

  const cancel = () => {
    request.drop();
    setPending(false);
    generating.current(false);
  };
  useEffect(cancel, [participants, locked]);

  const suggestFor = async (key: string) => {
    const person = participants.find((entry) => entry.key === key);
    if (!person || destination.mode === null || locked) return;
    const mine = request.begin();
    setMessage(null);
    setPending(true);
    generating.current(true);
    const finish = (text: string | null) => {
      if (!mine()) return;
      setMessage(text);
      setPending(false);
      generating.current(false);
    };
    try {
      const seen = destination.mode;
      const now = await destination.check();
      if (!mine()) return;
      if (now !== seen) return finish(t("Name generation destination changed. Review it and try again."));
      const access = await facade.operationReadiness("name_proposal", null);
      if (!mine()) return;
      if (access.state !== "ready") return finish(accessStatusText(access, facade.accountState()));
      const proposal = await facade.speakerNameProposal((person.name || person.email) ?? "", person.email);
      if (!mine()) return;
      if (proposal.components.status === "suggested") {
        onFill(proposal.components.japanese_name && proposal.display_name_ja ? proposal.display_name_ja : proposal.display_name_en, proposal.suggested_id, person.key);
        finish(null);
      } else finish(t("Not enough information to split this name. Add the full name or continue manually."));
    } catch {
      finish(t("Your name and ID have been kept. Continue manually or try again."));
    }
  };

  return (
    <section className="speakers-participants">
      <h4>{t("Fill from event participants (optional)")}</h4>
      <SingleSelectPicker
        label={t("Event participant")}
        items={participants.map((person) => ({
          id: person.key,
          displayName: person.name || person.email || person.key,
          description: person.email ?? undefined,
        }))}
        value={chosen}
        isDisabled={locked}
        onChange={(key) => {
          setChosen(key);
          void suggestFor(key);
        }}
        onReselect={() => chosen && void suggestFor(chosen)}
      />
      <p className="speakers-muted">
        {destination.mode === "byok"
          ? t("Selecting a participant sends their name and email directly to OpenAI to suggest an editable ID and name. Provider charges apply.")
          : t("Selecting a participant sends their name and email through Zozovezor to OpenAI to suggest an editable ID and name. Cloud plan and usage charges apply.")}
      </p>
      {pending ? <p role="status">{t("Generating name…")}</p> : null}
      {message ? (
        <div role="alert" className="speakers-notice" data-tone="warning">
          <p>{message}</p>
          <div className="speakers-row">
            <ReadinessButton operation="name_proposal" label={t("Retry")} action={() => (chosen ? suggestFor(chosen) : undefined)} />
            <Button variant="link" onPress={() => setMessage(null)}>
              {t("Continue manually")}
            </Button>
          </div>
        </div>
      ) : pending ? (
        <Button variant="link" onPress={cancel}>
          {t("Continue manually")}
        </Button>
      ) : null}
    </section>
  );
}
