// Serves the built interface from 127.0.0.1 and drives Debian's Chromium through playwright-core.
// Each page gets the fake native facade installed before any of its scripts run.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type Page } from "playwright-core";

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

export async function serveDist(): Promise<{ url: string; server: Server }> {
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

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.VD_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
  });
}

// Installs `window.__zozovezor` answering from `replies` (command -> reply, or {error} to reject),
// recording every call in `window.__calls`; `window.__emit(event, payload)` delivers a native event to
// every page listener, as the shell does.
export async function openWithFake(
  browser: Browser,
  url: string,
  replies: Record<string, unknown>,
): Promise<Page> {
  const page = await browser.newPage();
  await page.addInitScript(installFake, replies);
  await page.goto(url);
  return page;
}

export function installFake(table: Record<string, unknown>): void {
  type Message = { event: string; id: number; payload: unknown };
  const w = window as unknown as {
    __calls: Array<{ command: string; args: unknown }>;
    __emit: (event: string, payload: unknown) => void;
    __zozovezor: { invoke(command: string, args: Record<string, unknown>): Promise<unknown> };
    __zozovezorEmit?: (callbackId: number, message: Message) => void;
  };
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextEvent = 1;
  w.__calls = [];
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
      const reply = table[command] as { error?: string } | undefined;
      if (reply && typeof reply === "object" && "error" in reply) return Promise.reject(reply.error);
      return Promise.resolve(structuredClone(reply));
    },
  };
}
