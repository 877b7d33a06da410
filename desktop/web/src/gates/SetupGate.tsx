// The second gate: first-run setup must be complete before the workspace starts.
import { lazy, startTransition, Suspense, useCallback, useEffect, useState, type ReactNode } from "react";
import { language, t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { errorText } from "../shared/errors";
import type { SetupHandoff } from "./SetupWizard";
import { answersFrom, resumeStep, type SetupAnswers } from "./setupModel";
import { LoginReminder } from "./LoginReminder";
import { StartFeedback } from "./StartFeedback";
import { PresentationCacheProvider } from "../components/SourceLabel";
import { useLatestRequest } from "../shared/useLatestRequest";

// The wizard runs once per installation: loaded only when needed.
const SetupWizard = lazy(() => import("./SetupWizard").then((m) => ({ default: m.SetupWizard })));

export type SetupState = Record<string, unknown>;

type State =
  | { kind: "checking" }
  | { kind: "error"; message: string }
  | { kind: "wizard"; answers: SetupAnswers; step: number; browser: string | null }
  | { kind: "done"; reminder: boolean; login: boolean; handoff?: SetupHandoff };

export function SetupGate({ children }: { children: ReactNode }) {
  useLanguage();
  const facade = useFacade();
  const [state, setState] = useState<State>({ kind: "checking" });
  const request = useLatestRequest();

  const check = useCallback(() => {
    const mine = request.begin();
    setState({ kind: "checking" });
    (async () => {
      const stored = await facade.initialSetupState();
      if (stored === null || stored === undefined || stored.complete === true) {
        return { kind: "done", reminder: stored?.loginPending === true, login: stored?.login !== false } as State;
      }
      const [languages, access] = await Promise.all([
        facade.languageSettings(),
        facade.setupSourcesAccess(false, false, false).catch(() => null),
      ]);
      // A first answer to the conversation language follows the language of the interface: the
      // profile's transcription language is only its default until this setup sets it.
      const answers = answersFrom(stored, languages?.display_language ?? language());
      const { resumeFacts } = await import("./SetupWizard");
      const step = await resumeStep(answers, resumeFacts(facade, true));
      return { kind: "wizard", answers, step, browser: typeof access?.browser === "string" && access.browser ? access.browser : null } as State;
    })().then(
      (next) => {
        // What comes next (at start-up the whole workspace) renders as a transition, in slices with the
        // page's thread free in between, while "Checking setup…" stays until it is ready.
        if (mine()) startTransition(() => setState(next));
      },
      (error: unknown) => {
        if (mine()) setState({ kind: "error", message: errorText(error) });
      },
    );
  }, [facade]);

  useEffect(() => {
    check();
    return () => {
      request.drop();
    };
  }, [check]);

  if (state.kind === "done") {
    return (
      <>
        {state.reminder ? <LoginReminder login={state.login} /> : null}
        {state.handoff?.start ? <StartFeedback start={state.handoff.start} sources={state.handoff.sources} /> : null}
        {children}
      </>
    );
  }
  if (state.kind === "checking") {
    return (
      <main className="gate-page" aria-busy="true">
        <p role="status" className="muted">
          {t("Checking setup…")}
        </p>
      </main>
    );
  }
  if (state.kind === "error") {
    return (
      <main className="gate-page">
        <div className="gate-column">
          <div role="alert" className="notice" data-tone="error">
            <p className="notice-body">{state.message}</p>
          </div>
          <div>
            <Button onPress={check}>{t("Check again")}</Button>
          </div>
        </div>
      </main>
    );
  }
  return (
    <PresentationCacheProvider>
      <Suspense fallback={<main className="gate-page" aria-busy="true" />}>
        <SetupWizard
          answers={state.answers}
          step={state.step}
          browser={state.browser}
          onComplete={(handoff) => setState({ kind: "done", reminder: handoff.loginFailed, login: handoff.login, handoff })}
        />
      </Suspense>
    </PresentationCacheProvider>
  );
}
