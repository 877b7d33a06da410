// What the test pages (tests/e2e/<page>/main.tsx) leave on `window` for the browser-test files to read
// inside `page.evaluate`: the reports of the views they show.
export {};

declare global {
  interface Window {
    // What a browser-test file hands its page before load; each page reads it as its own fixture type.
    __fixture: unknown;
    // The reader page: the player's statuses and whether each search found a match, in turn.
    __statuses: string[];
    __matches: Array<boolean | null>;
    // The timeline page: the dialogs' started jobs, chosen candidates and actions asked of the host
    // (`__actions` also on the component gallery: the actions its buttons ran).
    __started: unknown[];
    __chosen: unknown[];
    __actions: string[];
    // The speakers page: the panel's close results (the timeline page: one entry per closing of its dialog).
    __closed: unknown[];
  }
}
