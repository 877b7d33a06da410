// The first gate of the main window: it stays until the current terms edition is accepted.
import { lazy, Suspense, useCallback, useEffect, useState, type ReactNode } from "react";
import { setLanguage, t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { Notice } from "../components/Status";
import { currentTermsVersion } from "./terms";
import { useLatestRequest } from "../shared/useLatestRequest";

// Shown once per terms edition: loaded only when needed.
const ConsentPage = lazy(() => import("./ConsentPage").then((m) => ({ default: m.ConsentPage })));

type State =
  | { kind: "loading" }
  | { kind: "error" }
  | { kind: "consent"; acceptedVersion: string | null; diagnosticChoice: boolean }
  | { kind: "passed" };

export function TermsGate({ children }: { children: ReactNode }) {
  useLanguage();
  const facade = useFacade();
  const [state, setState] = useState<State>({ kind: "loading" });
  const request = useLatestRequest();

  const load = useCallback(() => {
    const mine = request.begin();
    setState({ kind: "loading" });
    Promise.all([
      facade.serviceTermsAcceptance(),
      facade.initialDiagnosticChoice(),
      facade.languageSettings(),
    ]).then(
      ([acceptance, diagnosticChoice, languages]) => {
        if (!mine()) return;
        if (languages?.display_language === "ja" || languages?.display_language === "en") setLanguage(languages.display_language);
        const acceptedVersion = acceptance?.version ?? null;
        if (!diagnosticChoice && acceptedVersion === currentTermsVersion) setState({ kind: "passed" });
        else setState({ kind: "consent", acceptedVersion, diagnosticChoice: Boolean(diagnosticChoice) });
      },
      () => {
        if (mine()) setState({ kind: "error" });
      },
    );
  }, [facade]);

  useEffect(() => {
    load();
    return () => {
      request.drop();
    };
  }, [load]);

  // Once passed, the gate never returns while the window lives.
  if (state.kind === "passed") return <>{children}</>;
  if (state.kind === "loading") return <main className="gate-page" aria-busy="true" />;
  if (state.kind === "error") {
    return (
      <main className="gate-page">
        <div className="gate-column">
          <Notice
            actions={
              <Button variant="primary" onPress={load}>
                {t("Retry")}
              </Button>
            }
          >
            {t("Could not load your agreement record.")}
          </Notice>
        </div>
      </main>
    );
  }
  return (
    <Suspense fallback={<main className="gate-page" aria-busy="true" />}>
      <ConsentPage
        acceptedVersion={state.acceptedVersion}
        diagnosticChoice={state.diagnosticChoice}
        onAccepted={() => setState({ kind: "passed" })}
      />
    </Suspense>
  );
}
