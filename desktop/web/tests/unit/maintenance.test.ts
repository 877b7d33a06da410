import { describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import { noteParagraphs, updateErrorText, updateNotice, updateStateLabel } from "../../src/updates/model";
import { buildDateText, environmentBadge, versionInformation } from "../../src/about/AboutWindow";
import { entryStatus, offersReview, openableRun } from "../../src/settings/runHistory";
import { initialDestination, overallState, skillStateBadge, skillStateOf } from "../../src/settings/cliModel";
import type { Job } from "../../src/actions/jobs";

describe("update states", () => {
  test("labels, tones and the unknown-state fallback in both languages", () => {
    const cases: Array<[string, string, string, string]> = [
      ["idle", "Updates", "アプリの更新", "neutral"],
      ["something-new", "Updates", "アプリの更新", "neutral"],
      ["available", "Update available", "更新があります", "active"],
      ["current", "Up to date", "最新版です", "success"],
      ["failed", "Update failed", "更新に失敗しました", "error"],
      ["authentication", "Distribution sign-in required", "配布用の認証が必要です", "warning"],
      ["unavailable", "Updates unavailable for this build", "このビルドは更新対象外です", "neutral"],
      ["toString", "Updates", "アプリの更新", "neutral"],
    ];
    for (const [state, en, ja, tone] of cases) {
      setLanguage("en");
      expect(updateStateLabel(state)).toEqual({ text: en, tone });
      setLanguage("ja");
      expect(updateStateLabel(state).text).toBe(ja);
    }
    setLanguage("en");
  });

  test("error codes map to their texts; anything else reads as the generic failure", () => {
    setLanguage("en");
    expect(updateErrorText("update_keychain")).toBe("Could not access the distribution credentials in the keyring.");
    expect(updateErrorText("update_pending_install")).toBe("An update is already pending. Quit and reopen Zozovezor.");
    for (const other of ["disk full", "", "constructor", undefined]) {
      expect(updateErrorText(other)).toBe("The update could not be completed. Your current app is preserved. Try again.");
    }
  });

  test("release notes split at runs of line breaks; the notice shows only for states needing the user", () => {
    expect(noteParagraphs("One.\n\n\r\nTwo.\n  \nThree.\n")).toEqual(["One.", "Two.", "Three."]);
    expect(noteParagraphs(null)).toEqual([]);
    setLanguage("en");
    expect(["available", "ready", "authentication", "downloading", "current"].map((state) => updateNotice(state))).toEqual([
      { label: "Update available", warning: false },
      { label: "Ready to install", warning: false },
      { label: "Distribution sign-in required", warning: true },
      null,
      null,
    ]);
  });
});

describe("About information", () => {
  const info = { version: "3.0.1", build: "301", revision: "abc", environment: "prd", verification: null, built_at: "2026-02-03T10:00:00Z" };
  test("badge, build date and the copied lines", () => {
    setLanguage("en");
    expect(environmentBadge(info)).toBeNull();
    expect(environmentBadge({ ...info, verification: { issue: "9", build: "1" } })).toBe("prd");
    expect(environmentBadge({ ...info, environment: "stg" })).toBe("stg");
    expect(buildDateText({ ...info, built_at: "not a date" })).toBe("Unpackaged build");
    expect(versionInformation({ ...info, environment: "stg", build: "", revision: undefined, built_at: null })).toBe(
      "Zozovezor (stg)\nVersion: 3.0.1\nBuild date: Unpackaged build",
    );
  });
});

describe("run history entries", () => {
  const base: Job = { id: "j", state: "exited", outcome: null, exit_code: 0, input: { kind: "file", path: "/a.m4a" }, progress: { run_id: "r1" } };
  const library = new Set(["r1", "r2"]);
  // [case, job patch, status text, review offered]
  const cases: Array<[string, Partial<Job>, string, boolean]> = [
    ["stop requested", { state: "running", cancellation_requested: true }, "Waiting for transcription to stop…", false],
    ["waiting for authentication", { state: "running", progress: { run_id: "r1", authentication_waiting: 1 } }, "Checking authentication…", false],
    ["relabel running", { state: "running", input: { kind: "relabel", run_id: "r2" } }, "Relabeling…", false],
    ["succeeded", {}, "Transcription completed", false],
    ["relabel failed", { exit_code: 3, input: { kind: "relabel", run_id: "r2" } }, "Relabel failed", false],
    ["retry failed", { exit_code: 3, input: { kind: "retry", run_id: "r2" } }, "Transcription failed", false],
    ["canceled recording", { outcome: "canceled", exit_code: null, input: { kind: "recording", start_ms: 0, end_ms: 1 } }, "Canceled", true],
    ["unknown", { outcome: "unknown", exit_code: null }, "Result unknown", false],
    ["partial failure, transcript kept", { outcome: "partial_failure", exit_code: 1 }, "Partially completed", false],
    ["partial failure, transcript deleted", { outcome: "partial_failure", exit_code: 1, progress: { run_id: "gone" } }, "Partially completed", true],
    ["exited without a code", { exit_code: null }, "Process exited", false],
  ];
  test.each(cases)("%s", (_name, patch, text, review) => {
    setLanguage("en");
    const job = { ...base, ...patch } as Job;
    expect(entryStatus(job).text).toBe(text);
    expect(offersReview(job, library)).toBe(review);
  });

  test("counts follow progress unless authentication is awaited; the transcript opens only from the library", () => {
    setLanguage("en");
    expect(entryStatus({ ...base, progress: { run_id: "r1", queued: 5, succeeded: 4, failed: 3 } }).counts).toBe("4 completed · 3 failed · 0 remaining");
    expect(entryStatus({ ...base, progress: null }).counts).toBeNull();
    expect(entryStatus({ ...base, state: "running", progress: { run_id: "r1", authentication_waiting: 2 } }).counts).toBeNull();
    expect(openableRun({ ...base, input: { kind: "retry", run_id: "r2" }, progress: { run_id: "other" } }, library)).toBe("r2");
    expect(openableRun({ ...base, progress: { run_id: "gone" } }, library)).toBeNull();
  });
});

describe("command-line states", () => {
  const reg = (state: string) => ({ state, path: "/p", target: null, can_remove: true });
  const cli = (system: string, user: string) => ({ available: true, isolated: false, launcher: "/l", system: reg(system), user: reg(user) });
  test("the first destination and the overall state", () => {
    // [system, user, first destination, overall with it]
    const cases: Array<[string, string, string, string]> = [
      ["missing", "registered", "user", "registered"],
      ["missing", "stale", "user", "stale"],
      ["missing", "conflict", "system", "missing"],
      ["stale", "registered", "system", "registered"],
      ["conflict", "missing", "system", "conflict"],
    ];
    for (const [system, user, destination, overall] of cases) {
      const reply = cli(system, user);
      const first = initialDestination(reply);
      expect([first, overallState(reply, first)]).toEqual([destination, overall]);
    }
  });

  test("skill replies: known states, edited skills, and anything else as no state", () => {
    setLanguage("en");
    expect(skillStateOf("update")).toBe("update");
    expect(skillStateOf({ edited: { revision: "r", bundled_changed: true } })).toEqual({ edited: { revision: "r", bundled_changed: true } });
    for (const odd of ["broken", { state: "installed" }, { edited: { bundled_changed: true } }, null, 3]) expect(skillStateOf(odd)).toBeNull();
    expect(skillStateBadge({ edited: { revision: "r", bundled_changed: false } })).toEqual({ text: "Skill modified", tone: "warning" });
    expect(skillStateBadge(null)).toEqual({ text: "Status unconfirmed", tone: "neutral" });
  });
});
