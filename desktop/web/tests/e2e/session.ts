// One browser and one static server for a test file: started before its tests, closed after them.
import { afterAll, beforeAll } from "vitest";
import type { Server } from "node:http";
import type { Browser } from "playwright-core";
import { launchBrowser, serveDist } from "./harness";

export type Session = { browser: Browser; url: string };

// `serve` defaults to the built interface; `browser` and `url` are set once the file's set-up has run.
export function browserSession(serve: () => Promise<{ url: string; server: Server }> = serveDist): Session {
  const session = {} as Session;
  let server: Server | undefined;
  beforeAll(async () => {
    ({ url: session.url, server } = await serve());
    session.browser = await launchBrowser();
  });
  afterAll(async () => {
    await session.browser?.close();
    server?.close();
  });
  return session;
}
