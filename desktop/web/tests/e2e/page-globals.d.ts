// What the test pages (tests/e2e/<page>/main.tsx) leave on `window` for the browser-test files to read
// inside `page.evaluate`: the reports of the views they show.
export {};

declare global {
  interface Window {
    // The reader page: the player's statuses and whether each search found a match, in turn.
    __statuses: string[];
    __matches: Array<boolean | null>;
    // The timeline page: the dialogs' started jobs, chosen candidates and actions asked of the host
    // (`__actions` also on the component gallery: the actions its buttons ran).
    __started: unknown[];
    __chosen: unknown[];
    __actions: string[];
    // The speakers page: the panel's close results.
    __closed: unknown[];
  }
}
