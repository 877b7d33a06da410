// The second gate: first-run setup must be complete before the workspace starts.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { SetupWizard } from "./SetupWizard";

export type SetupState = Record<string, unknown>;

type State =
  | { kind: "checking" }
  | { kind: "error"; message: string }
  | { kind: "wizard"; stored: SetupState }
  | { kind: "done"; loginPending: boolean; login: boolean };

export function SetupGate({ children, loginReminder }: { children: ReactNode; loginReminder?: (login: boolean) => ReactNode }) {
  useLanguage();
  const facade = useFacade();
  const [state, setState] = useState<State>(() =>
    facade.initialSetupState ? { kind: "checking" } : { kind: "done", loginPending: false, login: false },
  );
  const request = useRef(0);

  const check = useCallback(() => {
    if (!facade.initialSetupState) return;
    const mine = ++request.current;
    setState({ kind: "checking" });
    facade.initialSetupState().then(
      (stored) => {
        if (mine !== request.current) return;
        if (stored === null || stored === undefined || stored.complete === true) {
          setState({ kind: "done", loginPending: Boolean(stored && "loginPending" in stored && stored.loginPending), login: stored?.login !== false });
        } else {
          setState({ kind: "wizard", stored });
        }
      },
      (error: unknown) => {
        if (mine === request.current) setState({ kind: "error", message: String(error) });
      },
    );
  }, [facade]);

  useEffect(() => {
    check();
    return () => {
      request.current++;
    };
  }, [check]);

  if (state.kind === "done") {
    return (
      <>
        {state.loginPending && loginReminder ? loginReminder(state.login) : null}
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
  return <SetupWizard stored={state.stored} onComplete={() => setState({ kind: "done", loginPending: false, login: false })} />;
}

