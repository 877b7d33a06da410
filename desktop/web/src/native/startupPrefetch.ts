// The main window's start-up reads ask one after another: terms, then setup, then the engine
// connection, then the library. Here they are asked as the page starts: the terms and setup reads
// at once, and, as soon as those show that the workspace will open, the connection and the library
// together. Each method's first call takes its early answer; later calls ask anew.
import type { Facade } from "./facade";
import { currentTermsVersion } from "../gates/terms";

type Early = "serviceTermsAcceptance" | "initialDiagnosticChoice" | "languageSettings" | "initialSetupState" | "connection" | "listTranscripts";

export function withStartupPrefetch(facade: Facade): Facade {
  const early = new Map<Early, Promise<unknown>>();
  const ask = (name: Early): Promise<unknown> | undefined => {
    const method = facade[name] as (() => Promise<unknown>) | undefined;
    if (!method) return undefined;
    const answer = method.call(facade);
    answer.catch(() => undefined);  // a failure reaches the view that takes it
    early.set(name, answer);
    return answer;
  };
  const terms = ask("serviceTermsAcceptance");
  const choice = ask("initialDiagnosticChoice");
  ask("languageSettings");
  const setup = ask("initialSetupState");
  Promise.all([terms ?? null, choice ?? false, setup ?? null]).then(([acceptance, diagnosticChoice, stored]) => {
    const accepted = (acceptance as { version?: string } | null)?.version === currentTermsVersion && !diagnosticChoice;
    const state = stored as { complete?: unknown } | null | undefined;
    if (accepted && (state === null || state === undefined || state.complete === true)) {
      ask("connection");
      ask("listTranscripts");
    }
  }, () => undefined);

  const take = (name: Early) => {
    const method = facade[name] as ((...args: unknown[]) => Promise<unknown>) | undefined;
    if (!method) return undefined;
    return (...args: unknown[]) => {
      const answer = args.length === 0 ? early.get(name) : undefined;
      if (answer) {
        early.delete(name);
        return answer;
      }
      return method.apply(facade, args);
    };
  };
  const names: Early[] = ["serviceTermsAcceptance", "initialDiagnosticChoice", "languageSettings", "initialSetupState", "connection", "listTranscripts"];
  const wrapped: Facade = { ...facade };
  for (const name of names) {
    const method = take(name);
    if (method) (wrapped as Record<string, unknown>)[name] = method;
  }
  return wrapped;
}
