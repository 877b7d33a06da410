// The browser-test suite's shared Chromium (tests/e2e/browser-server.ts), ended through its pid file.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { expect, test } from "vitest";

const web = resolve(__dirname, "../..");

function run(args: string[]): Promise<number | null> {
  const child = spawn(process.execPath, [join(web, "node_modules/vite-node/vite-node.mjs"), "tests/e2e/browser-server.ts", ...args], {
    cwd: web,
    stdio: "ignore",
  });
  return new Promise((done) => child.on("close", (code) => done(code)));
}

// "R", "S", "Z"...: the process's state, or null once it is gone.
function state(pid: number): string | null {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "")[0];
  } catch {
    return null;
  }
}

test("stop leaves alone a process that has since taken the number of a stale pid file", async () => {
  // The server ended by itself with its runner; its number now belongs to a process of someone else.
  const dir = mkdtempSync(join(tmpdir(), "browser-server-"));
  const other = spawn("sleep", ["600"], { stdio: "ignore" });
  try {
    writeFileSync(join(dir, "pid"), String(other.pid));
    expect(await run(["stop", dir])).toBe(0);
    expect(existsSync(dir)).toBe(false);
    expect(other.signalCode).toBeNull();
    expect(state(other.pid!)).toMatch(/^[RS]$/);
  } finally {
    other.kill();
  }
}, 120_000);
