// The sidebar: brand line, library navigation, "Find a conversation", notices, the active
// transcriptions, the transcript list with shortcut numbers, and the settings footer.
import { forwardRef, memo, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { t, useLanguage, type Language } from "../i18n";
import { Button, LoadingWave } from "../components/Button";
import { Notice } from "../components/Status";
import { Disclosure } from "../components/Layout";
import { DigitBadge } from "../components/DigitShortcuts";
import { BrandLine } from "../status/BrandLine";
import { JobProgressLine } from "../actions/JobProgressLine";
import { clockText, dateTimeText, durationText, shortDateText } from "../shared/format";
import { activeTranscriptions, jobRun, listedRows, shortcutAria, shortcutText, type Job, type TranscriptEntry } from "./model";

export interface SidebarProps {
  view: "library" | "speakers";
  onView(view: "library" | "speakers"): void;
  entries: TranscriptEntry[];
  jobs: Job[];
  loaded: boolean;
  ready: boolean;
  firstLoading: boolean;
  refreshing: boolean;
  listError: string | null;
  jobError: string | null;
  selected: string | null;
  numbers: Map<string, number>;
  showBadges: boolean;
  stopping: ReadonlySet<string>;
  onSelect(runId: string, how: "pointer" | "keyboard"): void;
  onRetryList(): void;
  onRetryJobs(): void;
  onQuickOpen(): void;
  onContextMenu(runId: string, anchor: Element, point?: { x: number; y: number }): void;
  onStop?(job: Job, title: string): void;
  onSettings(): void;
  findButton: RefObject<HTMLButtonElement | null>;
  listRef: RefObject<HTMLUListElement | null>;
  footer?: ReactNode;
  // The brand line, as the workspace sets it up (with the application status popover).
  brand?: ReactNode;
}

export function inputLabel(job: Job): string {
  const input = job.input;
  if (input.kind === "file") return input.path?.split("/").filter(Boolean).pop() ?? t("Audio file");
  if (input.kind === "recording" && typeof input.start_ms === "number" && typeof input.end_ms === "number") {
    return `${dateTimeText(input.start_ms)} – ${clockText(input.end_ms)}`;
  }
  if (input.kind === "retry") return t("Retry failed parts");
  return t("Relabel");
}

export function entryStatus(entry: TranscriptEntry): string | null {
  if (entry.status === "completed" && !entry.transcription_failure) return null;
  if (entry.status === "failed") return t("Transcription failed");
  if (entry.transcription_failure || entry.status === "partial_failure") return t("Transcription partially failed");
  if (entry.status === "completed") return t("Ready");
  if (entry.status === "incomplete") return t("Not finalized");
  return t("Final output unavailable");
}

// A long list is drawn a slice at a time: the first rows fill the window at start, the rest
// follow a frame later in steps, so the library shows before a thousand rows are laid out.
const firstRows = 40;
const rowsPerStep = 100;

function useGrowingCount(total: number, atLeast: number): number {
  const [count, setCount] = useState(firstRows);
  useEffect(() => {
    if (count >= total) return;
    let timer: number | undefined;
    // After the frame that shows what is drawn so far.
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setCount((current) => current + rowsPerStep), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [count, total]);
  return Math.max(count, atLeast);
}

interface RowActions {
  select(runId: string, how: "pointer" | "keyboard"): void;
  contextMenu(runId: string, anchor: Element, point?: { x: number; y: number }): void;
  move(index: number, step: 1 | -1): void;
  moveTo(index: number): void;
}

interface TranscriptRowProps {
  entry: TranscriptEntry;
  index: number;
  number: number | undefined;
  job: Job | undefined;
  selected: boolean;
  tabbable: boolean;
  showBadges: boolean;
  // Rows draw their texts in the display language; a change redraws them.
  language: Language;
  actions: RowActions;
}

// One row of the transcript list; redrawn only when its own entry, job or state changes.
const TranscriptRow = memo(function TranscriptRow({ entry, index, number, job, selected, tabbable, showBadges, actions }: TranscriptRowProps) {
  const failed = entry.transcription_failure;
  // A finished job of the run (one this window started) leaves the lines below the status as they are.
  const running = job?.state === "running";
  const status = running ? null : entryStatus(entry);
  return (
    <li
      data-run={entry.run_id}
      role="option"
      aria-selected={selected}
      aria-keyshortcuts={number ? shortcutAria({ key: String(number % 10) }) : undefined}
      tabIndex={tabbable ? 0 : -1}
      className="transcript-row"
      onClick={() => actions.select(entry.run_id, "pointer")}
      onContextMenu={(event) => {
        event.preventDefault();
        actions.contextMenu(entry.run_id, event.currentTarget, { x: event.clientX, y: event.clientY });
      }}
      onKeyDown={(event) => {
        // Ctrl+N and Ctrl+P stay with New Transcription and Quick open: the application's shortcuts win.
        const plain = !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
        if (plain && event.key === "ArrowDown") {
          event.preventDefault();
          actions.move(index, 1);
        } else if (plain && event.key === "ArrowUp") {
          event.preventDefault();
          actions.move(index, -1);
        } else if (plain && (event.key === "Home" || event.key === "End")) {
          event.preventDefault();
          actions.moveTo(event.key === "Home" ? 0 : Number.MAX_SAFE_INTEGER);
        } else if (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) {
          event.preventDefault();
          actions.contextMenu(entry.run_id, event.currentTarget);
        }
      }}
    >
      <span className="row-title" title={entry.title || t("Untitled transcript")}>
        {entry.title || t("Untitled transcript")}
      </span>
      {number ? <DigitBadge n={number} show={showBadges} /> : null}
      {entry.calendar_event ? (
        <span className="small muted row-line">
          <span aria-hidden="true">📅 </span>
          {entry.calendar_event.title || t("Untitled event")}
        </span>
      ) : null}
      <span className="small muted row-line">
        {entry.started_at_unix_ms !== null ? `${shortDateText(entry.started_at_unix_ms)} ${clockText(entry.started_at_unix_ms)}` : t("Unknown date")}
        {" · "}
        {durationText(entry.duration_ms)}
      </span>
      {job && (job.state === "running" || !(entry.status === "completed" && !failed)) ? (
        <JobProgressLine job={job} compact />
      ) : status ? (
        <span className="small row-line row-status">{status}</span>
      ) : null}
      {!running && failed && failed.failed > 0 ? <span className="small muted row-line">{t("{0} of {1} parts failed", failed.failed, failed.total)}</span> : null}
      {!running && !failed && entry.summary_error ? (
        <span className="small muted row-line">{entry.summary_error.includes("summary_login_required") || entry.summary_error.includes("local_summary_unavailable") ? t("Summary not generated") : t("Summary generation failed")}</span>
      ) : null}
    </li>
  );
});

// The Library and Speakers switch at the top of either view's sidebar.
export function LibraryNav({ view, onView }: { view: "library" | "speakers"; onView(view: "library" | "speakers"): void }) {
  return (
    <nav className="library-nav" aria-label={t("Library navigation")}>
      <Button aria-pressed={view === "library"} data-pressed={view === "library" || undefined} onPress={() => onView("library")}>
        {t("Library")}
      </Button>
      <Button aria-pressed={view === "speakers"} data-pressed={view === "speakers" || undefined} onPress={() => onView("speakers")} className="speakers-nav">
        {t("Speakers")}
      </Button>
    </nav>
  );
}

// The settings link at the foot of either view's sidebar, with what the workspace adds beside it.
// "Could not load transcripts." with Retry and the error's details: in the sidebar, or above the reader
// while the sidebar is closed, so that the failure shows where the user looks.
export function ListErrorNotice(p: { error: string | null; kept: boolean; ready: boolean; refreshing: boolean; onRetry(): void; className?: string }) {
  if (p.error === null) return null;
  return (
    <div className={["list-error", p.className].filter(Boolean).join(" ")}>
      <Notice
        title={t("Could not load transcripts.")}
        actions={
          <Button onPress={p.onRetry} isDisabled={!p.ready || p.refreshing}>
            {t("Retry")}
          </Button>
        }
      >
        {p.kept ? <p>{t("Previously loaded transcripts are preserved.")}</p> : null}
        <Disclosure title={t("Details")}>
          <p className="small">{p.error}</p>
        </Disclosure>
      </Notice>
    </div>
  );
}

export function SidebarFooter({ onSettings, children }: { onSettings(): void; children?: ReactNode }) {
  return (
    <footer className="sidebar-footer">
      <Button variant="link" onPress={onSettings} aria-keyshortcuts={shortcutAria({ key: "," })}>
        {t("Settings")}
      </Button>
      {children}
    </footer>
  );
}

// The speakers view's sidebar: the brand, the switch back to the library, and the settings link.
export function SpeakersSidebar({ brand, onLibrary, onSettings, children }: { brand: ReactNode; onLibrary(): void; onSettings(): void; children?: ReactNode }) {
  return (
    <aside className="sidebar">
      {brand}
      <LibraryNav
        view="speakers"
        onView={(chosen) => {
          if (chosen === "library") onLibrary();
        }}
      />
      <SidebarFooter onSettings={onSettings}>{children}</SidebarFooter>
    </aside>
  );
}

export const Sidebar = forwardRef<HTMLElement, SidebarProps>(function Sidebar(props, ref) {
  const language = useLanguage();
  const { entries, jobs, selected, numbers, showBadges } = props;
  const active = activeTranscriptions(jobs);
  const rows = listedRows(entries, jobs);
  const byRun = new Map(entries.map((entry) => [entry.run_id, entry]));
  const jobOf = (runId: string) => jobs.find((job) => jobRun(job) === runId && job.state === "running") ?? jobs.find((job) => jobRun(job) === runId);

  const moveFrom = (index: number, step: 1 | -1) => {
    const next = index + step;
    if (next < 0) {
      props.findButton.current?.focus();
      return;
    }
    moveTo(next);
  };
  const moveTo = (index: number) => {
    const row = rows[Math.min(index, rows.length - 1)];
    if (!row) return;
    props.onSelect(row.run_id, "keyboard");
    requestAnimationFrame(() => props.listRef.current?.querySelector<HTMLElement>(`[data-run="${CSS.escape(row.run_id)}"]`)?.focus());
  };
  // The selected row and the one after it are always drawn, so that selection and the arrow keys find them.
  const selectedIndex = selected === null ? -1 : rows.findIndex((row) => row.run_id === selected);
  const shown = useGrowingCount(rows.length, selectedIndex + 2);
  const latest = useRef({ onSelect: props.onSelect, onContextMenu: props.onContextMenu, moveFrom, moveTo });
  latest.current = { onSelect: props.onSelect, onContextMenu: props.onContextMenu, moveFrom, moveTo };
  const rowActions = useMemo<RowActions>(
    () => ({
      select: (runId, how) => latest.current.onSelect(runId, how),
      contextMenu: (runId, anchor, point) => latest.current.onContextMenu(runId, anchor, point),
      move: (index, step) => latest.current.moveFrom(index, step),
      moveTo: (index) => latest.current.moveTo(index),
    }),
    [],
  );

  return (
    <aside ref={ref} className="sidebar">
      {props.brand ?? <BrandLine />}
      <LibraryNav view={props.view} onView={props.onView} />
      <Button
        ref={props.findButton}
        className="find-button"
        isDisabled={!props.loaded}
        aria-keyshortcuts={shortcutAria({ key: "p" })}
        onPress={props.onQuickOpen}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" && rows[0]) {
            event.preventDefault();
            moveFrom(-1, 1);
          } else event.continuePropagation();
        }}
      >
        <span>{t("Find a conversation")}</span>
        <kbd className="keyboard-hint">{shortcutText({ key: "p" })}</kbd>
      </Button>
      <span role="status" className="small muted list-status">
        {props.firstLoading && props.ready ? (
          <>
            <LoadingWave /> {t("Loading transcripts…")}
          </>
        ) : props.refreshing ? (
          <>
            <LoadingWave /> {t("Refreshing transcripts…")}
          </>
        ) : null}
      </span>
      <ListErrorNotice error={props.listError} kept={entries.length > 0} ready={props.ready} refreshing={props.refreshing} onRetry={props.onRetryList} />
      <Notice title={t("Could not load transcription progress.")} actions={<Button onPress={props.onRetryJobs}>{t("Retry")}</Button>}>
        {props.jobError !== null ? <p className="small">{props.jobError}</p> : null}
      </Notice>
      {active.length > 0 ? (
        <section className="active-transcriptions" aria-labelledby="active-heading">
          <h2 id="active-heading" className="sidebar-heading">
            {t("Active transcriptions")}
          </h2>
          <ul>
            {active.map((job) => {
              const runId = jobRun(job);
              const entry = runId ? byRun.get(runId) : undefined;
              const title = entry?.title || job.calendar_event?.title || t("Untitled transcript");
              const number = runId ? numbers.get(runId) : undefined;
              const start = entry?.started_at_unix_ms ?? null;
              const duration =
                entry?.duration_ms ?? (job.input.kind === "recording" && typeof job.input.start_ms === "number" && typeof job.input.end_ms === "number" ? job.input.end_ms - job.input.start_ms : null);
              return (
                <li key={job.id} className="active-row">
                  <div className="row-head">
                    <button
                      type="button"
                      className="active-title"
                      disabled={!entry}
                      onClick={() => runId && props.onSelect(runId, "pointer")}
                      aria-keyshortcuts={number ? shortcutAria({ key: String(number % 10) }) : undefined}
                    >
                      {title}
                    </button>
                    {number ? <DigitBadge n={number} show={showBadges} /> : null}
                    <MenuTrigger>
                      <Button variant="icon" aria-label={t("Transcription actions: {0}", title)} isDisabled={props.stopping.has(job.id) || job.cancellation_requested === true}>
                        ⋯
                      </Button>
                      <Popover className="popover">
                        <Menu className="menu" onAction={() => props.onStop?.(job, title)}>
                          <MenuItem id="stop" className="menu-item" textValue={t("Stop transcription")}>
                            <span>{t("Stop transcription")}</span>
                            <span className="small muted">{t("Recording continues. Any text already saved will remain.")}</span>
                          </MenuItem>
                        </Menu>
                      </Popover>
                    </MenuTrigger>
                  </div>
                  <p className="small muted">
                    {start !== null ? dateTimeText(start) : inputLabel(job)}
                    {duration !== null ? ` · ${durationText(duration)}` : ` · ${inputLabel(job)}`}
                  </p>
                  <JobProgressLine job={job} />
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}
      <h2 id="transcripts-heading" className="sidebar-heading">
        {t("Transcripts")}
      </h2>
      <ul ref={props.listRef} className="transcript-list" role="listbox" aria-labelledby="transcripts-heading">
        {rows.slice(0, shown).map((entry, index) => {
          const job = jobOf(entry.run_id);
          return (
            <TranscriptRow
              key={entry.run_id}
              entry={entry}
              index={index}
              number={numbers.get(entry.run_id)}
              job={job}
              selected={entry.run_id === selected}
              tabbable={entry.run_id === selected || (selected === null && index === 0)}
              showBadges={showBadges}
              language={language}
              actions={rowActions}
            />
          );
        })}
      </ul>
      {rows.length === 0 && props.loaded && !props.firstLoading && !props.refreshing && props.ready && props.listError === null ? (
        <p className="muted empty-list">{t("No transcripts yet.")}</p>
      ) : null}
      <SidebarFooter onSettings={props.onSettings}>{props.footer}</SidebarFooter>
    </aside>
  );
});
