// The main window's start-up reads ask one after another, each once the view before it has drawn:
// terms, then setup, then the engine connection, then the library. Here they are asked as the page
// starts, each as soon as the one before it has answered: the terms reads, then (terms accepted)
// the setup state, then (setup complete) the connection, then (connection loaded) the library. Each method's
// first call takes its early answer; later calls ask anew.
import type { Facade } from "./facade";
import { currentTermsVersion } from "./wire/terms";

type Early = "serviceTermsAcceptance" | "initialDiagnosticChoice" | "languageSettings" | "initialSetupState" | "connection" | "listTranscripts";

export function withStartupPrefetch(facade: Facade): Facade {
  const early = new Map<Early, Promise<unknown>>();
  const ask = (name: Early): Promise<unknown> => {
    const method = facade[name] as () => Promise<unknown>;
    const answer = method.call(facade);
    answer.catch(() => undefined);  // a failure reaches the view that takes it
    early.set(name, answer);
    return answer;
  };
  const terms = ask("serviceTermsAcceptance");
  const choice = ask("initialDiagnosticChoice");
  ask("languageSettings");
  Promise.all([terms, choice])
    .then(([acceptance, diagnosticChoice]) => {
      // Nothing past the terms gate is read before the terms are known to be accepted.
      if ((acceptance as { version?: string } | null)?.version !== currentTermsVersion || diagnosticChoice) return;
      const setup = ask("initialSetupState");
      return setup.then((stored) => {
        const state = stored as { complete?: unknown } | null | undefined;
        if (state !== null && state !== undefined && state.complete !== true) return;
        // The library is listed only for a loaded connection, as the workspace does.
        return ask("connection").then((connection) => {
          if (connection) ask("listTranscripts");
        });
      });
    })
    .catch(() => undefined);

  const take = (name: Early) => {
    const method = facade[name] as (...args: unknown[]) => Promise<unknown>;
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
  for (const name of names) (wrapped as unknown as Record<string, unknown>)[name] = take(name);
  return wrapped;
}
