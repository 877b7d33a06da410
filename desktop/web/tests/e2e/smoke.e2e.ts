import { afterAll, beforeAll, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import type { Server } from "node:http";
import { launchBrowser, openWithFake, passingGates, serveDist } from "./harness";

let browser: Browser;
let server: Server;
let url: string;

beforeAll(async () => {
  ({ url, server } = await serveDist());
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  server?.close();
});

test("the built interface loads against the fake facade", async () => {
  const page = await openWithFake(browser, url, passingGates);
  await expect(page.locator("main").textContent()).resolves.toContain("Zozovezor");
  await page.close();
});

