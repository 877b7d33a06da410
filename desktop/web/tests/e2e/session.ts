// One browser (the run's shared one, or the file's own) and one static server for a test file: opened before its
// tests, closed after them.
import { afterAll, beforeAll } from "vitest";
import type { Server } from "node:http";
import type { Browser, BrowserContext, BrowserContextOptions, Page } from "playwright-core";
import { openBrowser, serveDist } from "./harness";

// What the test files ask of the browser: a new page, with the context options they need.
export type PageSource = { newPage(options?: BrowserContextOptions): Promise<Page> };
export type Session = { browser: PageSource; url: string };

// The clock methods that change a context's time for every page in it.
const clockChanges = ["install", "setFixedTime", "setSystemTime", "pauseAt", "fastForward", "runFor", "resume"] as const;

type Shared = { context: BrowserContext; keeper: Page; clockChanged: boolean };

// Hands out pages of one browser. Pages with the same options share a browser context, and an idle page of the
// served site keeps that context's renderer process alive, so that a new page reuses the process and the scripts
// it has already loaded and compiled instead of starting all of it again (about half a CPU-second a page).
// Each page still starts clean: the site's local storage is cleared before a page is handed out, and a context
// whose clock a test changed (the clock belongs to the context, not the page) is closed and replaced.
export class PagePool implements PageSource {
  private shared = new Map<string, Shared>();

  constructor(
    private readonly browser: Browser,
    private readonly url: string,
  ) {}

  async newPage(options: BrowserContextOptions = {}): Promise<Page> {
    const key = JSON.stringify(options);
    let shared = this.shared.get(key);
    if (shared?.clockChanged) {
      await shared.context.close();
      shared = undefined;
    }
    if (!shared) {
      shared = await this.open(options);
      this.shared.set(key, shared);
    } else {
      await shared.keeper.evaluate(() => localStorage.clear());
    }
    return shared.context.newPage();
  }

  private async open(options: BrowserContextOptions): Promise<Shared> {
    const context = await this.browser.newContext(options);
    const shared: Shared = { context, keeper: await context.newPage(), clockChanged: false };
    const clock = context.clock as unknown as Record<string, (...args: unknown[]) => Promise<void>>;
    for (const name of clockChanges) {
      const change = clock[name].bind(context.clock);
      clock[name] = (...args: unknown[]) => {
        shared.clockChanged = true;
        return change(...args);
      };
    }
    // The keeper page is an empty document of the served site: the site's own entry would run the interface.
    const keeperUrl = `${this.url}__page-pool-keeper`;
    await shared.keeper.route(keeperUrl, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>keeper</title>" }));
    await shared.keeper.goto(keeperUrl);
    return shared;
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
