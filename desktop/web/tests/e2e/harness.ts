// Serves the built interface from 127.0.0.1 and drives Debian's Chromium through playwright-core.
// Each page gets the fake native facade installed before any of its scripts run.
import { createServer, type Server } from "node:http";
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type Page } from "playwright-core";
import type { CommandName, Reply as CommandReply } from "../../src/native/contract";

// How long a wait on the page may take: generous enough for a machine ten times slower and busy.
export const patience = 60_000;

const dist = resolve(process.env.VD_WEB_DIST ?? join(__dirname, "../../dist"));
const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".wav": "audio/wav",
  ".json": "application/json",
};

export async function serveDist(root: string = dist): Promise<{ url: string; server: Server }> {
  const dist = root;
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname));
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      // Like the shell's scheme: unknown paths fall back to the entry document.
      response.writeHead(200, { "content-type": types[".html"] });
      response.end(await readFile(join(dist, "index.html")));
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}/`, server };
}

// How the tests start Chromium, on its own or as the run's shared browser (browser-server.ts).
export const browserOptions = {
  executablePath: process.env.VD_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
};

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch(browserOptions);
}

// The browser of a test file: the run's shared Chromium when VD_WEB_BROWSER names the file holding its address
// (starting one costs several CPU-seconds, which every file would otherwise pay), else one of its own, also
// when the shared one cannot be reached. Closing a shared browser ends only this file's connection and contexts.
export async function openBrowser(): Promise<Browser> {
  const file = process.env.VD_WEB_BROWSER;
  if (file && existsSync(file)) {
    try {
      return await chromium.connect((await readFile(file, "utf8")).trim());
    } catch {
      // The shared browser is gone: this file starts its own.
    }
  }
  return launchBrowser();
}

// Installs `window.__zozovezor` answering from `replies`, recording every call in `window.__calls`;
// `window.__emit(event, payload)` delivers a native event to every page listener, as the shell does.
// A reply is the command's answer, or one of:
//   {error: "text"}              rejects with the text (only as the object's single field);
//   {sequence: [r1, r2, ...]}    answers the calls in turn (the last one repeats); each may be {error};
//   {hold: true}                 stays pending until `window.__release(command, reply)` (see `release`);
//   {byId: {id: r, ...}}         answers by the call's `id` argument (an unknown id rejects); r may be a sequence.
// `setReply(page, command, reply)` changes the answer for later calls; it and `release` are typed like the table.
// The table is typed from the command contract: each command's reply as the contract types it (null for
// none), or a script of them; the shell's own plugin commands ("plugin:...") answer anything.
export type Answer<T> = (T extends void ? null : T) | { error: string };
type Turns<T> = Answer<T> | { sequence: Array<Answer<T>> };
export type FakeReply<T> = Turns<T> | { hold: true } | { byId: Record<string, Turns<T>> };
export type Replies = { [C in CommandName]?: FakeReply<CommandReply<C>> } & { [plugin: `plugin:${string}`]: unknown };

export async function openWithFake(
  browser: Pick<Browser, "newPage">,
  url: string,
  replies: Replies,
): Promise<Page> {
  const page = await browser.newPage();
  await page.addInitScript(installFake, replies);
  await page.goto(url);
  return page;
}

export function installFake(replies: Replies): void {
  const table = replies as Record<string, unknown>;
  type Message = { event: string; id: number; payload: unknown };
  type Reply = { error?: string; sequence?: unknown[]; hold?: boolean; byId?: Record<string, unknown> } | undefined;
  const w = window as unknown as {
    __calls: Array<{ command: string; args: unknown }>;
    __emit: (event: string, payload: unknown) => void;
    __release: (command: string, reply: unknown) => void;
    __setReply: (command: string, reply: unknown) => void;
    __zozovezor: { invoke(command: string, args: Record<string, unknown>): Promise<unknown> };
    __zozovezorEmit?: (callbackId: number, message: Message) => void;
  };
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextEvent = 1;
  const held = new Map<string, Array<(reply: unknown) => void>>();
  const counts = new Map<string, number>();
  // Like the shell, which hands each reply over in a task of its own and parses it there, the fake
  // copies a reply in a later task, not inside the caller's (a message, which a test's fake clock leaves alone).
  const answer = (reply: Reply): Promise<unknown> =>
    new Promise((settle, fail) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        if (reply && typeof reply === "object" && "error" in reply && Object.keys(reply).length === 1) fail(reply.error);
        else settle(structuredClone(reply));
      };
      channel.port2.postMessage(null);
    });
  w.__calls = [];
  w.__setReply = (command, reply) => {
    table[command] = reply;
    counts.delete(command);
  };
  w.__release = (command, reply) => {
    const waiting = held.get(command) ?? [];
    held.delete(command);
    for (const settle of waiting) settle(reply);
  };
  w.__emit = (event, payload) => {
    for (const [id, listener] of listeners) {
      if (listener.event === event) w.__zozovezorEmit?.(listener.handler, { event, id, payload });
    }
  };
  w.__zozovezor = {
    invoke(command, args) {
      w.__calls.push({ command, args });
      if (command === "plugin:event|listen") {
        const id = nextEvent++;
        listeners.set(id, { event: String(args.event), handler: Number(args.handler) });
        return Promise.resolve(id);
      }
      if (command === "plugin:event|unlisten") {
        listeners.delete(Number(args.eventId));
        return Promise.resolve(null);
      }
      if (!(command in table)) return Promise.reject(`Unknown command: ${command}`);
      const reply = table[command] as Reply;
      if (reply && typeof reply === "object" && reply.hold === true) {
        return new Promise((settle) => {
          held.set(command, [...(held.get(command) ?? []), settle]);
        }).then((released) => answer(released as Reply));
      }
      if (reply && typeof reply === "object" && reply.byId && typeof reply.byId === "object") {
        const id = String(args.id);
        if (!(id in reply.byId)) return Promise.reject(`No reply for id ${id}`);
        const byId = reply.byId[id] as Reply;
        if (byId && typeof byId === "object" && Array.isArray(byId.sequence)) {
          const n = counts.get(`${command}#${id}`) ?? 0;
          counts.set(`${command}#${id}`, n + 1);
          return answer(byId.sequence[Math.min(n, byId.sequence.length - 1)] as Reply);
        }
        return answer(byId);
      }
      if (reply && typeof reply === "object" && Array.isArray(reply.sequence)) {
        const n = counts.get(command) ?? 0;
        counts.set(command, n + 1);
        return answer(reply.sequence[Math.min(n, reply.sequence.length - 1)] as Reply);
      }
      return answer(reply);
    },
  };
}

// Replies that take a fresh main window through both start-up gates to the workspace.
export const passingGates: Replies = {
  service_terms_acceptance: { version: "2026-11-20" },
  initial_diagnostic_choice: false,
  language_settings: { display_language: "ja", transcription_language: "ja" },
  initial_setup_state: { complete: true },
  agent_skill: "installed",
  connection: { managed: true, cli_path: "/usr/bin/zozovezor", config_path: "/home/user/.config/zozovezor/config.json" },
  diagnostic_consent: null,
};

export async function calls(page: Page, command?: string): Promise<Array<{ command: string; args: Record<string, unknown> }>> {
  const all = await page.evaluate(() => (window as unknown as { __calls: Array<{ command: string; args: Record<string, unknown> }> }).__calls);
  return command === undefined ? all : all.filter((call) => call.command === command);
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as { __emit(e: string, p: unknown): void }).__emit(name as string, value), [event, payload]);
}

// What `setReply` and `release` take: a command, a plugin command, or a key "command:action" that a test's
// own router sends one action of a command to; the reply is typed as that command's.
type Routed = CommandName | `plugin:${string}` | `${CommandName}:${string}`;
type RoutedAnswer<C> = C extends CommandName ? CommandReply<C> : C extends `${infer N extends CommandName}:${string}` ? CommandReply<N> : never;
type RoutedReply<C, T> = C extends `plugin:${string}` ? unknown : T;

// Settles every held call of `command` with `reply` (or {error}).
export async function release<C extends Routed>(page: Page, command: C, reply: RoutedReply<C, Answer<RoutedAnswer<C>>>): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as { __release(c: string, r: unknown): void }).__release(name as string, value), [command, reply]);
}

export async function setReply<C extends Routed>(page: Page, command: C, reply: RoutedReply<C, FakeReply<RoutedAnswer<C>>>): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as { __setReply(c: string, r: unknown): void }).__setReply(name as string, value), [command, reply]);
}

// Waits until the fake has seen `count` calls of `command`.
export async function waitForCalls(page: Page, command: string, count = 1): Promise<void> {
  await page.waitForFunction(
    ([name, n]) => (window as unknown as { __calls: Array<{ command: string }> }).__calls.filter((c) => c.command === name).length >= (n as number),
    [command, count] as const,
  );
}

// Notes the text of every snackbar the page shows from now on. A snackbar hides itself after 4 s, which a busy
// machine can let pass before a check for it runs; `snackbarShown` waits until one has shown `text`.
export async function recordSnackbars(page: Page): Promise<void> {
  await page.evaluate(() => {
    const shown: string[] = [];
    (window as unknown as { __snackbars: string[] }).__snackbars = shown;
    const note = () => {
      for (const snackbar of document.querySelectorAll(".snackbar")) {
        const text = snackbar.textContent ?? "";
        if (!shown.includes(text)) shown.push(text);
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

export async function snackbarShown(page: Page, text: string): Promise<void> {
  await page.waitForFunction((expected) => (window as unknown as { __snackbars: string[] }).__snackbars.includes(expected), text);
}

export const screenshotDir = resolve(join(__dirname, "../../test-results"));

export async function screenshot(page: Page, name: string): Promise<string> {
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// Builds test pages (`inputs`, paths under desktop/web) with the interface's Vite config into
// test-results/<name> and returns that folder. A stub entry document answers requests for unknown paths
// (the favicon). `production` builds React's production bundle although the runner sets NODE_ENV=test.
// When VD_WEB_PAGES names the folder where the suite's set-up built every page once (pages.ts), the
// pages are taken from there.
export async function buildPages(name: string, inputs: string[], options: { production?: boolean } = {}): Promise<string> {
  const prebuilt = process.env.VD_WEB_PAGES;
  if (prebuilt) {
    const folder = resolve(join(prebuilt, options.production ? "production" : "development"));
    if (inputs.every((input) => existsSync(join(folder, input)))) return folder;
  }
  const out = join(resolve(join(__dirname, "../..")), "test-results", name);
  await buildPagesInto(out, inputs, options);
  return out;
}

export async function buildPagesInto(out: string, inputs: string[], options: { production?: boolean } = {}): Promise<void> {
  const { build } = await import("vite");
  const web = resolve(join(__dirname, "../.."));
  const env = process.env.NODE_ENV;
  if (options.production) process.env.NODE_ENV = "production";
  try {
    await build({
      ...(options.production ? { mode: "production" } : {}),
      root: web,
      configFile: join(web, "vite.config.ts"),
      logLevel: "warn",
      build: { outDir: out, emptyOutDir: true, rollupOptions: { input: inputs.map((input) => join(web, input)) } },
    });
  } finally {
    process.env.NODE_ENV = env;
  }
  await writeFile(join(out, "index.html"), "<!doctype html><title>fixture</title>");
}

// A 16-bit mono WAV as a byte list for a facade reply; `sample(i)` is the i-th sample's value.
export function wav(seconds: number, rate: number, sample: (i: number) => number): number[] {
  const samples = seconds * rate;
  const bytes = Buffer.alloc(44 + samples * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + samples * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) bytes.writeInt16LE(Math.round(sample(i)), 44 + i * 2);
  return [...bytes];
}

// Builds the component gallery (tests/e2e/gallery) and serves it: `${url}?show=<view>`.
export async function serveGallery(): Promise<{ url: string; server: Server }> {
  const { build } = await import("vite");
  const react = (await import("@vitejs/plugin-react")).default;
  const root = resolve(join(__dirname, "gallery"));
  const outDir = resolve(join(__dirname, "../../test-results/gallery-dist"));
  await build({
    configFile: false,
    root,
    base: "./",
    logLevel: "error",
    plugins: [react()],
    build: { outDir, emptyOutDir: true, target: "es2022" },
  });
  return serveDist(outDir);
}

// Runs axe-core over the page (or one element of it) and returns its violations as "rule: target" lines;
// the label-in-name rule runs as well.
export async function axeViolations(page: Page, include?: string, disabled: string[] = []): Promise<string[]> {
  const { readFile } = await import("node:fs/promises");
  const { createRequire } = await import("node:module");
  const source = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(source);
  return page.evaluate(
    async ([scope, off, process_env_debug]) => {
      const axe = (window as unknown as { axe: { run(context: unknown, options: unknown): Promise<{ violations: Array<{ id: string; nodes: Array<{ target: unknown[] }> }> }> } }).axe;
      // Besides the default rules: a control's name must contain its visible text (an experimental rule,
      // off unless asked for).
      const options = { rules: { "label-content-name-mismatch": { enabled: true }, ...Object.fromEntries((off as string[]).map((id) => [id, { enabled: false }])) } };
      const result = await axe.run(scope ?? document, options);
      return result.violations.flatMap((violation) =>
        violation.nodes.map((node) => `${violation.id}: ${node.target.join(" ")}${process_env_debug ? " " + JSON.stringify(node).slice(0, 600) : ""}`),
      );
    },
    [include ?? null, disabled, Boolean(process.env.AXE_DEBUG)] as const,
  );
}

// Controls whose visible text is not part of their accessible name (the name a speech user says):
// every button, option and link named by aria-label or aria-labelledby and with some visible text, compared on letters and
// digits only. Text hidden from assistive technology does not count as visible text.
export async function labelMismatches(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const letters = (text: string) => text.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, "");
    const faults: string[] = [];
    for (const element of document.querySelectorAll<HTMLElement>('button, [role="button"], [role="option"], a[href]')) {
      // The name: the labelling elements' text when there are any, else the label.
      const ids = element.getAttribute("aria-labelledby")?.split(/\s+/).filter(Boolean) ?? [];
      const label = ids.length > 0 ? ids.map((id) => document.getElementById(id)?.textContent ?? "").join(" ") : element.getAttribute("aria-label");
      if (!label || (ids.length === 0 && !element.hasAttribute("aria-label")) || !element.checkVisibility()) continue;
      const copy = element.cloneNode(true) as HTMLElement;
      copy.querySelectorAll('[aria-hidden="true"], .visually-hidden').forEach((hidden) => hidden.remove());
      const visible = letters(copy.textContent ?? "");
      if (visible !== "" && !letters(label).includes(visible)) faults.push(`${label} / ${copy.textContent?.trim()}`);
    }
    return faults;
  });
}

// Where focus is around a range review: "start:play" or "end:Next" on a review row's button, a candidate row's
// id, "manual" on the manual row, "dialog" on a dialog's own box, else the focused control's text.
export async function reviewFocus(page: Page): Promise<string> {
  return page.evaluate(() => {
    const active = document.activeElement as HTMLElement;
    const edge = active.closest<HTMLElement>(".review-row")?.dataset.edge;
    if (edge) return `${edge}:${active.hasAttribute("data-play") ? "play" : active.textContent}`;
    if (active.dataset.candidate) return active.dataset.candidate;
    if (active.hasAttribute("data-manual")) return "manual";
    return active.getAttribute("role") === "dialog" ? "dialog" : (active.textContent ?? "");
  });
}

// Presses each step's key for real and waits until focus is where the step says (reviewFocus).
export async function walkFocus(page: Page, steps: Array<[string, string]>): Promise<void> {
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    const until = Date.now() + patience;
    let at = await reviewFocus(page);
    while (at !== expected && Date.now() < until) {
      await page.waitForTimeout(50);
      at = await reviewFocus(page);
    }
    if (at !== expected) throw new Error(`after ${key} focus is on "${at}", not "${expected}"`);
  }
}
