// Entry of the web interface (both windows).
//
// Developer notes:
// - Build: `npm run build` (type check + Vite) in desktop/web, or the CMake target `web`.
// - Unit tests: `npx vitest run` (tests/unit, pure helpers as tables).
// - Browser tests: `npm run build && npm run e2e` (tests/e2e; Debian's Chromium with the fake native
//   transport of tests/e2e/harness.ts; screenshots land in test-results/).
// - Native access only through src/native/bridge.ts; every command of the native table is declared in
//   src/native/contract.ts (its arguments and reply, the types in src/native/wire/); views take methods
//   from the facade (src/native/facade.ts, one file per area under src/native/facade/).
// - Texts only through t(); each area has its own table in src/i18n/texts/<area>.ts.
// - Theme tokens and the shared styles are in src/styles/theme.css.
import "./styles/theme.css";
import { windowMode } from "./windowMode";
import { desktopFacade } from "./native/facade";
import { startErrorReporter } from "./native/errorReporter";
import { installWindowDrag } from "./native/windowDrag";
import { withStartupPrefetch } from "./native/startupPrefetch";
import { nextTask } from "./shared/nextTask";
import { warmUpFonts } from "./shared/fontWarmup";
import { buildLocaleListsAside } from "./shared/localeLists";

startErrorReporter(desktopFacade);
const mode = windowMode(window.location.search);
// The About window keeps its own title bar. The main window's buttons float over the page's top
// right corner, where the toolbar leaves room for them.
if (mode === "main") {
  installWindowDrag();
  document.documentElement.dataset.overlayTitleBar = "";
}
const facade = mode === "main" ? withStartupPrefetch(desktopFacade) : desktopFacade;
// Started first (in a task of its own: starting a worker takes a few milliseconds), so that the lists
// are ready long before the locale data below need them.
const localeLists = nextTask().then(buildLocaleListsAside);

// The interface comes in steps, each evaluated in a task of its own after the native bridge (the
// start-up replies are already on their way), so that no start-up task carries the whole of it: React,
// its root, the text tables, then the locale data, then the fonts, then the interface module, then (main
// window) the fetch of the workspace module, then the first render.
async function start(): Promise<void> {
  await nextTask();
  const [{ createElement, startTransition, StrictMode }, { createRoot }] = await Promise.all([import("react"), import("react-dom/client")]);
  await nextTask();
  const root = createRoot(document.getElementById("root")!);
  // A module already fetched is evaluated in the same task as its import: each of these in a task of
  // its own, apart from the root's first run.
  await nextTask();
  const { localeTag, mergeTexts } = await import("./i18n");
  await nextTask();
  const { clockFormat } = await import("./shared/format");
  // The text tables are merged into one dictionary a file per task.
  await mergeTexts(nextTask);
  // The first uses of Intl load the locale data, some 30 ms of work in all, which the date and number
  // libraries of the interface module would otherwise do while they are evaluated. It loads in parts:
  // the locale itself, then for the collation, the number and the date formats each the list of the
  // locales they know (the larger part, for the collation; built by the worker started above, where it
  // could start), then their data.
  const tag = localeTag();
  await localeLists;
  const parts = [
    () => new Intl.Locale(tag).maximize(),
    () => Intl.Collator.supportedLocalesOf(tag),
    () => new Intl.Collator(tag).compare("a", "b"),
    () => Intl.NumberFormat.supportedLocalesOf(tag),
    () => new Intl.NumberFormat(tag).format(0),
    () => Intl.DateTimeFormat.supportedLocalesOf(tag),
    () => clockFormat(tag, false),
  ];
  for (const part of parts) {
    await nextTask();
    part();
  }
  await warmUpFonts(nextTask);
  await nextTask();
  const { App, loadWorkspace } = await import("./App");
  // Asking for the workspace module adds a link to the document for each of its files, some 10 ms.
  if (mode === "main") {
    await nextTask();
    void loadWorkspace();
  }
  await nextTask();
  // The first render runs the renderer's code for the first time, slower than any later one: as a
  // transition React renders it in slices, with the page's thread free in between.
  startTransition(() => root.render(createElement(StrictMode, null, createElement(App, { facade, mode }))));
}
void start();
