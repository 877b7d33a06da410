// Root composition: the About window, or the main window's terms gate, setup gate and workspace.
import { lazy, startTransition, Suspense, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLanguage } from "./i18n";
import type { Facade } from "./native/facade";
import { FacadeProvider, useFacade } from "./native/FacadeContext";
import { ErrorBoundary } from "./ErrorBoundary";
import type { WindowMode } from "./windowMode";
import { TermsGate } from "./gates/TermsGate";
import { SetupGate } from "./gates/SetupGate";
import { SnackbarHost } from "./components/Snackbar";
import { startSkillAutoUpdate } from "./shared/skillAutoUpdate";
import { startAccountChecks, withAccountStatusCache } from "./settings/account/accountCache";
import { nextTask } from "./shared/nextTask";

// The About window's view is not part of the main window's start.
const AboutWindow = lazy(() => import("./about/AboutWindow").then((m) => ({ default: m.AboutWindow })));

// The workspace is a module of its own, fetched as soon as the main window starts (main.tsx asks for it
// before the first render) and evaluated in a task of its own while the gates check the terms and the
// setup, so that no start-up task carries the whole interface.
// It shows once loaded, without a suspense boundary, whose reveal React would hold back on a timer.
type WorkspaceView = typeof import("./workspace/WorkspaceWithDialogs").WorkspaceWithDialogs;
let workspaceModule: Promise<WorkspaceView> | null = null;
let workspaceView: WorkspaceView | null = null;
export function loadWorkspace(): Promise<WorkspaceView> {
  workspaceModule ??= (async () => {
    // Its largest parts are evaluated first, each in a task of its own: the Markdown renderer (made ready
    // in tasks of its own too), the dialogs' layer with the accessible components under it, the reader
    // with its player, and the speaker relabelling views. The workspace's own module follows with what
    // is left.
    const { prepareMarkdown } = await import("./components/Markdown");
    await prepareMarkdown(nextTask);
    await nextTask();
    await import("./components/DialogShell");
    await nextTask();
    await import("./reader/Reader");
    await nextTask();
    await import("./relabel");
    await nextTask();
    const { WorkspaceWithDialogs } = await import("./workspace/WorkspaceWithDialogs");
    return (workspaceView = WorkspaceWithDialogs);
  })();
  return workspaceModule;
}

function WorkspaceWithDialogs() {
  const [View, setView] = useState<WorkspaceView | null>(() => workspaceView);
  useEffect(() => {
    let live = true;
    // Its first render runs as a transition, which React renders in slices with the page's thread
    // free in between.
    if (!View) void loadWorkspace().then((loaded) => live && startTransition(() => setView(() => loaded)));
    return () => {
      live = false;
    };
  }, [View]);
  return View ? <View /> : null;
}

export { windowMode, type WindowMode } from "./windowMode";

// Wrappers that replace facade methods before the workspace receives it (account status cache,
// application status store) register here.
export type FacadeWrapper = (facade: Facade) => Facade;
export const workspaceFacadeWrappers: FacadeWrapper[] = [withAccountStatusCache];

function AfterTerms({ children }: { children: ReactNode }) {
  const facade = useFacade();
  useEffect(() => startSkillAutoUpdate(facade), [facade]);
  return <>{children}</>;
}

function WorkspaceStage() {
  const facade = useFacade();
  // Wrapped once per facade: the wrappers hold state that lives as long as the workspace.
  const wrapped = useMemo(() => workspaceFacadeWrappers.reduce((current, wrap) => wrap(current), facade), [facade]);
  useEffect(() => startAccountChecks(wrapped), [wrapped]);
  return (
    <FacadeProvider facade={wrapped}>
      <WorkspaceWithDialogs />
    </FacadeProvider>
  );
}

export function App({ facade, mode }: { facade: Facade; mode: WindowMode }) {
  useLanguage();
  if (mode === "about") {
    return (
      <FacadeProvider facade={facade}>
        <ErrorBoundary>
          <Suspense fallback={null}>
            <AboutWindow />
          </Suspense>
        </ErrorBoundary>
      </FacadeProvider>
    );
  }
  return (
    <FacadeProvider facade={facade}>
      <ErrorBoundary>
        <SnackbarHost>
          <TermsGate>
            <AfterTerms>
              <SetupGate>
                <WorkspaceStage />
              </SetupGate>
            </AfterTerms>
          </TermsGate>
        </SnackbarHost>
      </ErrorBoundary>
    </FacadeProvider>
  );
}
