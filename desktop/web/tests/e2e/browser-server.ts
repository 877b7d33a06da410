// One Chromium for every browser-test file of a test run, which each file connects to (harness.openBrowser)
// instead of starting its own.
//   browser-server.ts start DIR   starts it in a process of its own and returns once DIR/endpoint holds its address;
//   browser-server.ts stop DIR    ends it.
// The server also ends by itself once the process that asked for it (the test runner) is gone, so an interrupted
// run leaves no browser behind.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { browserOptions } from "./harness";

const [command, dir, watched] = process.argv.slice(2);
if (!dir) throw new Error("usage: browser-server.ts start|stop DIR");
const endpoint = join(dir, "endpoint");
const pidFile = join(dir, "pid");
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Whether `pid` is this folder's server. The pid file outlives a server that ended by itself, and its number
// may since belong to another process, which is left alone.
const serving = (pid: number) => {
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    return args.includes("serve") && args.includes(dir);
  } catch {
    return false;
  }
};

async function stop(): Promise<void> {
  if (existsSync(pidFile)) {
    const pid = Number(readFileSync(pidFile, "utf8"));
    if (pid > 0 && serving(pid)) {
      process.kill(pid, "SIGTERM");
      for (let i = 0; i < 300 && serving(pid); i++) await sleep(100);
      if (serving(pid)) process.kill(pid, "SIGKILL");
    }
  }
  rmSync(dir, { recursive: true, force: true });
}

if (command === "start") {
  await stop();
  mkdirSync(dir, { recursive: true });
  // The same runner, detached, serves the browser; this process returns once the address is written.
  // process.argv[1] is the runner (vite-node), which is given this file again.
  const script = fileURLToPath(import.meta.url);
  const server = spawn(process.execPath, [process.argv[1], script, "serve", dir, String(process.ppid)], {
    detached: true,
    stdio: "ignore",
  });
  server.unref();
  for (let i = 0; i < 1200 && !existsSync(endpoint); i++) await sleep(100);
  if (!existsSync(endpoint)) throw new Error("the shared browser did not start within two minutes");
} else if (command === "serve") {
  const server = await chromium.launchServer(browserOptions);
  writeFileSync(pidFile, String(process.pid));
  writeFileSync(`${endpoint}.part`, server.wsEndpoint());
  renameSync(`${endpoint}.part`, endpoint);
  const end = async () => {
    await server.close().catch(() => {});
    process.exit(0);
  };
  process.on("SIGTERM", () => void end());
  process.on("SIGINT", () => void end());
  const runner = Number(watched);
  setInterval(() => {
    if (!(runner > 0 && alive(runner))) void end();
  }, 2000);
} else if (command === "stop") {
  await stop();
} else {
  throw new Error(`unknown command: ${command}`);
}
