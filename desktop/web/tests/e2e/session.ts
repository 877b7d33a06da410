// One browser (the run's shared one, or the file's own) and one static server for a test file: opened before its
// tests, closed after them.
import { afterAll, beforeAll } from "vitest";
import type { Server } from "node:http";
import type { Browser, BrowserContext, BrowserContextOptions, Page, Route } from "playwright-core";
import { openBrowser, serveDist } from "./harness";

// What the test files ask of the browser: a new page, with the context options they need and, where its clock is to
// stand still, the time it stands at (as `page.clock.setFixedTime` would set it).
export type PageClock = { fixedTime: number | Date };
export type PageSource = { newPage(options?: BrowserContextOptions, clock?: PageClock): Promise<Page> };
export type Session = { browser: PageSource; url: string };

// The clock methods that change a context's time for every page in it.
const clockChanges = ["install", "setFixedTime", "setSystemTime", "pauseAt", "fastForward", "runFor", "resume"] as const;

type Shared = { context: BrowserContext; handedOut: boolean; clockChanged: boolean };

// Hands out pages of one browser. Pages with the same options and fixed time share a browser context, which spares
// starting a context for every page (about two CPU-seconds each); the pool fixes a context's time once, when it opens it. Each page still starts clean: before a page of a context that has already handed one out
// is given to a test, it opens an empty document of the served site and clears the site's local storage there, and
// a context whose clock a test changed (the clock belongs to the context, not the page) is closed and replaced.
// Every page runs in a renderer process of its own whatever the context (Chromium starts one for each new page), so
// the pool keeps no idle page: one would only add a process.
export class PagePool implements PageSource {
  private shared = new Map<string, Shared>();

  constructor(
    private readonly browser: Browser,
    private readonly url: string,
  ) {}

  async newPage(options: BrowserContextOptions = {}, clock?: PageClock): Promise<Page> {
    const key = JSON.stringify([options, clock]);
    let shared = this.shared.get(key);
    if (shared?.clockChanged) {
      await shared.context.close();
      shared = undefined;
    }
    if (!shared) {
      const context = await this.browser.newContext(options);
      if (clock) await context.clock.setFixedTime(clock.fixedTime);
      shared = this.open(context);
      this.shared.set(key, shared);
    }
    const page = await shared.context.newPage();
    if (shared.handedOut) await this.clearStorage(page);
    shared.handedOut = true;
    return page;
  }

  private open(context: BrowserContext): Shared {
    const shared: Shared = { context, handedOut: false, clockChanged: false };
    const clock = context.clock as unknown as Record<string, (...args: unknown[]) => Promise<void>>;
    for (const name of clockChanges) {
      const change = clock[name].bind(context.clock);
      clock[name] = (...args: unknown[]) => {
        shared.clockChanged = true;
        return change(...args);
      };
    }
    return shared;
  }

  // An empty document of the served site (its own entry would run the interface), answered by the page itself
  // and unrouted again so that the test's requests are not intercepted.
  private async clearStorage(page: Page): Promise<void> {
    const blank = `${this.url}__page-pool-blank`;
    const answer = (route: Route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>blank</title>" });
    await page.route(blank, answer);
    await page.goto(blank);
    await page.evaluate(() => localStorage.clear());
    await page.unroute(blank, answer);
  }
}

// `serve` defaults to the built interface; `browser` and `url` are set once the file's set-up has run.
export function browserSession(serve: () => Promise<{ url: string; server: Server }> = serveDist): Session {
  const session = {} as Session;
  let server: Server | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    ({ url: session.url, server } = await serve());
    browser = await openBrowser();
    session.browser = new PagePool(browser, session.url);
  });
  afterAll(async () => {
    await browser?.close();
    server?.close();
  });
  return session;
}
