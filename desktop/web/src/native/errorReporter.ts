// Reports interface errors to native diagnostics, only with the user's consent and only as
// function names and line numbers.
import { listen, nativeBridgePresent } from "./bridge";
import { desktopFacade, type Facade } from "./facade";
import { errorStack, stackFrames } from "./stackFrames";

type Code = "ui_exception" | "ui_rejection";

let generation: number | null = null;
let facade: Facade = desktopFacade;
let started = false;

export function reportError(code: Code, thrown: unknown): void {
  if (!nativeBridgePresent() || generation === null) return;
  const frames = stackFrames(errorStack(thrown));
  void facade.reportDiagnostic(code, frames, generation).catch(() => undefined);
}

// Installs the window listeners and follows the consent generation. Idempotent.
export function startErrorReporter(using: Facade = desktopFacade): void {
  if (started) return;
  started = true;
  facade = using;
  window.addEventListener("error", (event) => reportError("ui_exception", event.error));
  window.addEventListener("unhandledrejection", (event) => reportError("ui_rejection", event.reason));
  if (!nativeBridgePresent()) return;
  void (async () => {
    let events = 0;
    try {
      await listen<number | null>("diagnostics-consent-changed", (message) => {
        events++;
        generation = message.payload ?? null;
      });
    } catch {
      return;
    }
    const seen = events;
    try {
      const current = await facade.diagnosticConsent();
      // A consent event that arrived while the question was out is newer than the reply.
      if (events === seen && current !== undefined) generation = current;
    } catch {
      // Without an answer the generation stays as the events left it.
    }
  })();
}
