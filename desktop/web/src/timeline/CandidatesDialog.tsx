// The conversation candidates dialog: suggested times from recordings and the calendar, each with a review
// of its audio and draft text at both edges; the chosen one (or a manual choice) opens a new transcription.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { DialogShell } from "../components/DialogShell";
import { Button } from "../components/Button";
import { Checkbox } from "../components/Layout";
import { Notice, PendingStatus, StatusBadge } from "../components/Status";
import { SourceLabel } from "../components/SourceLabel";
import { useFacade } from "../native/FacadeContext";
import { t, useLanguage } from "../i18n";
import { shortcutText } from "../shared/shortcuts";
import { inTopmostContext } from "../shared/digits";
import type { CandidateChoice } from "../native/wire/transcription";
import type { Range } from "./boundary";
import { RangeReview, type ReviewCache } from "./RangeReview";
import { PreviewCache } from "./previewCache";
import type { AppStatusStore } from "../status/appStatus";
import {
  calendarNotice,
  candidateChoice,
  candidateRangeText,
  candidateSources,
  candidateTitle,
  emptyListText,
  reviewRange,
  usageTexts,
  visibleCandidates,
  type CandidatesReply,
  type ConversationCandidate,
  type EmptyFacts,
} from "./candidates";
import { recordingLabel, useRecorderStatus } from "../status/recorderStatus";
import { useRetainedRecording } from "../status/retained";
import "./timeline.css";
import { useLatestRequest } from "../shared/useLatestRequest";
import { returnFocus } from "../shared/focusReturn";

export interface CandidatesDialogProps {
  isOpen: boolean;
  // A candidate choice, or null for "choose a time manually".
  onChoose(choice: CandidateChoice | null): void;
  onClose(): void;
  // Retained-recording summary and recorder state, for the empty list's line.
  facts?: EmptyFacts;
  // Focus returns here on close when it is still in the document.
  opener?: HTMLElement | null;
  // The application status store: its calendar state drives the calendar availability notice.
  appStatus?: AppStatusStore | null;
  // Opens the settings dialog at a page ("calendar").
  onOpenSettings?(page: string): void;
}

const noStore = { subscribe: () => () => undefined, snapshot: () => null };

const REFRESH_MS = 15000;

// A calendar page for event-based candidates, a waveform for recorded activity.
function CandidateIcon({ calendar }: { calendar: boolean }) {
  return (
    <svg className="candidate-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round">
      {calendar ? (
        <>
          <rect x="2" y="3" width="12" height="11" rx="2" />
          <path d="M2 6.5h12M5.5 1.5v3M10.5 1.5v3" />
        </>
      ) : (
        <path d="M1.5 8h2M4.5 5v6M7 3v10M9.5 5.5v5M12 6.5v3M14.5 8h0" />
      )}
    </svg>
  );
}
type Decision = { id: string; dismissed: boolean };

export function CandidatesDialog({ isOpen, onChoose, onClose, facts, opener, appStatus, onOpenSettings }: CandidatesDialogProps) {
  useLanguage();
  const facade = useFacade();
  const [reply, setReply] = useState<CandidatesReply | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState(false);
  const [showUsed, setShowUsed] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [adjusted, setAdjusted] = useState<Record<string, { range: Range; initial: Range }>>({});
  const [undo, setUndo] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<Decision | null>(null);
  const [deciding, setDeciding] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  // The candidates' reviews share one cache while the dialog is open.
  const [previewCache] = useState<ReviewCache>(() => new PreviewCache());
  const store = appStatus ?? noStore;
  const status = useSyncExternalStore(store.subscribe, store.snapshot);
  const calendarState = status ? status.calendar : null;
  const [calendarAction, setCalendarAction] = useState<"idle" | "running" | "failed">("idle");
  const noticeRef = useRef<HTMLDivElement>(null);
  const [now] = useState(() => Date.now());
  const sequence = useLatestRequest();
  const reviewPane = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const state = useRef({ loading, deciding, menuOpen, saveError });
  state.current = { loading, deciding, menuOpen, saveError };

  const close = useCallback(() => {
    onClose();
    returnFocus(opener);
  }, [onClose, opener]);

  const load = useCallback(
    async (background = false) => {
      const seq = sequence.begin();
      if (!background) setLoading(true);
      try {
        const next = await facade.conversationCandidates();
        if (!seq()) return;
        if (background && (state.current.deciding || state.current.menuOpen || state.current.saveError)) return;
        setReply(next);
        setLoadError(false);
      } catch {
        if (!seq()) return;
        setReply({ candidates: [] });
        setLoadError(true);
      } finally {
        if (seq()) setLoading(false);
      }
    },
    [facade],
  );

  // Opening loads the list; a backend without candidates goes straight to a manual choice.
  useEffect(() => {
    if (!isOpen) return;
    void load();
  }, [isOpen, facade]);

  // Background refresh, skipped while the user is in the middle of something.
  useEffect(() => {
    if (!isOpen) return;
    const timer = setInterval(() => {
      const s = state.current;
      if (s.loading || s.deciding || s.menuOpen || s.saveError || document.hidden) return;
      if (reviewPane.current?.contains(document.activeElement)) return;
      void load(true);
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }, [isOpen, facade, load]);

  // The calendar turning ready (other than from its first check) clears the error and reloads in the
  // background; focus that was in the notice stays in the dialog.
  const previousCalendar = useRef(calendarState);
  const keepFocus = () => {
    if (noticeRef.current?.contains(document.activeElement)) listRef.current?.querySelector<HTMLElement>('[data-row][tabindex="0"]')?.focus();
  };
  useEffect(() => {
    const before = previousCalendar.current;
    previousCalendar.current = calendarState;
    if (!isOpen || calendarState !== "ready" || before === "ready" || before === "checking" || before === null) return;
    keepFocus();
    setCalendarAction("idle");
    void load(true);
  }, [calendarState, isOpen]);

  const runCalendarAction = async (action: "connect" | "calendars" | "check") => {
    if (!appStatus || calendarAction === "running") return;
    if (action === "calendars" || (action === "connect" && !appStatus.backend.calendarConnect)) {
      onOpenSettings?.("calendar");
      return;
    }
    const fromReady = calendarState === "ready";
    setCalendarAction("running");
    try {
      await appStatus.recover({ id: "calendar", action: action === "connect" ? "reconnect" : "retry", reason: action === "connect" ? "reconnect" : "unavailable" });
      setCalendarAction("idle");
      if (fromReady) {
        keepFocus();
        void load(true);
      }
    } catch {
      setCalendarAction("failed");
    }
  };

  const visible = reply ? visibleCandidates(reply, showUsed) : [];
  const selected = visible.find((c) => c.id === selectedId) ?? visible[0] ?? null;

  const choose = (c: ConversationCandidate | null) => {
    if (!c) return onChoose(null);
    onChoose(candidateChoice(c, reply?.usage, adjusted[c.id]?.range));
  };

  const focusRow = (id: string | null) =>
    requestAnimationFrame(() => {
      const row = id ? listRef.current?.querySelector<HTMLElement>(`[data-candidate="${CSS.escape(id)}"]`) : null;
      (row ?? listRef.current?.querySelector<HTMLElement>("[data-manual]"))?.focus();
    });

  const decide = async (decision: Decision) => {
    setDeciding(true);
    setSaveError(null);
    try {
      await facade.dismissConversationCandidate(decision.id, decision.dismissed);
      if (decision.dismissed) setUndo(decision.id);
      else {
        setUndo(null);
        await load();
      }
    } catch {
      setSaveError(decision);
    } finally {
      setDeciding(false);
    }
  };

  const dismiss = (c: ConversationCandidate) => {
    if (!reply) return;
    if (!reply.candidates.some((x) => x.id === c.id)) {
      void load();
      return;
    }
    const rest = visible.filter((x) => x.id !== c.id);
    setReply({ ...reply, candidates: reply.candidates.filter((x) => x.id !== c.id) });
    setSelectedId(rest[0]?.id ?? null);
    focusRow(rest[0]?.id ?? null);
    void decide({ id: c.id, dismissed: true });
  };

  const focusReview = () => {
    const pane = reviewPane.current;
    if (!pane) return;
    const enabled = (selector: string) => [...pane.querySelectorAll<HTMLElement>(selector)].find((b) => !b.hasAttribute("disabled") && b.getAttribute("aria-disabled") !== "true");
    (enabled(".review-row button[data-play]") ?? enabled(".review-row button") ?? enabled("button") ?? pane).focus();
  };

  const onRowKey = (c: ConversationCandidate | null) => (event: KeyboardEvent<HTMLElement>) => {
    if (event.repeat || event.metaKey || event.altKey || event.shiftKey || event.nativeEvent.isComposing || deciding || menuOpen) return;
    if (event.target !== event.currentTarget) return;
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>("[data-row]") ?? [])];
    const index = rows.indexOf(event.currentTarget as HTMLElement);
    // Ctrl+P is the previous row; Ctrl+N is the dialog's manual choice on every row, as its hint shows (the
    // dialog takes it before the row sees it), so the next row is ArrowDown only.
    const key = event.ctrlKey ? { p: "ArrowUp", b: "ArrowLeft", f: "ArrowRight" }[event.key.toLowerCase()] : event.key;
    if (event.ctrlKey && !key) return;
    if (key === "ArrowDown" || key === "ArrowUp") {
      event.preventDefault();
      rows[Math.max(0, Math.min(rows.length - 1, index + (key === "ArrowDown" ? 1 : -1)))]?.focus();
    } else if (c && (key === "ArrowLeft" || key === "ArrowRight")) {
      event.preventDefault();
      focusReview();
    } else if (key === "Enter" || (!c && key === " ")) {
      event.preventDefault();
      choose(c);
    } else if (c && key === " ") {
      event.preventDefault();
    }
  };

  // Ctrl+Enter and Ctrl+N work wherever focus is in the dialog, its box and its rows included. They are
  // taken before the focused element sees them (a focused button would take Ctrl+Enter as its own press).
  const onDialogKey = (event: globalThis.KeyboardEvent) => {
    if (event.defaultPrevented || event.repeat || event.isComposing || !event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    const list = listRef.current;
    if (!list || !inTopmostContext(list)) return;
    const target = event.target as HTMLElement;
    if (!list.closest('[role="dialog"]')?.contains(target) || target.closest('[aria-expanded="true"]')) return;
    if (event.key === "Enter") {
      event.preventDefault();
      event.stopPropagation();
      if (selected && !deciding) choose(selected);
    } else if (event.key.toLowerCase() === "n") {
      event.preventDefault();
      event.stopPropagation();
      choose(null);
    }
  };
  const dialogKey = useRef(onDialogKey);
  dialogKey.current = onDialogKey;
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (event: globalThis.KeyboardEvent) => dialogKey.current(event);
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [isOpen]);

  // Once the list is there, focus moves from the dialog's box to the selected row.
  useEffect(() => {
    if (!isOpen || loading || !reply) return;
    const active = document.activeElement;
    if (active && active !== document.body && active.getAttribute("role") !== "dialog") return;
    listRef.current?.querySelector<HTMLElement>('[data-row][tabindex="0"]')?.focus();
  }, [isOpen, loading, reply !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const onPaneKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.metaKey || event.altKey || event.shiftKey || event.nativeEvent.isComposing) return;
    if (!(event.key === "ArrowLeft" || (event.ctrlKey && event.key.toLowerCase() === "b"))) return;
    if ((event.target as HTMLElement).closest("input, textarea, select, [role=combobox], [role=listbox]")) return;
    // The review's own keys came first: a row's ArrowLeft moves within the row while it can.
    if (event.defaultPrevented) return;
    event.preventDefault();
    focusRow(selected?.id ?? null);
  };

  const usage = reply?.usage ?? {};
  const review = selected ? adjusted[selected.id] : undefined;
  const range = selected ? reviewRange(selected, now, review?.range) : null;
  // With the status store present, a calendar warning is left to the calendar availability notice.
  const warning = appStatus && reply?.warning === "calendar" ? undefined : reply?.warning;
  const notice = calendarState ? calendarNotice(calendarState, reply?.warning === "calendar") : null;

  const footer = (
    <div className="nt-footer">
      <span className="muted candidates-keys">{t("↑↓ Candidate or boundary · ←→ Move focus · Space Activate · {0} Refresh · Esc Close", shortcutText({ key: "r" }))}</span>
      <Button variant="primary" isDisabled={!selected || deciding} onPress={() => choose(selected)}>
        {t("Review time and settings")} <kbd>{shortcutText({ key: "Enter" })}</kbd>
      </Button>
    </div>
  );

  return (
    <DialogShell title={t("Conversation candidates")} isOpen={isOpen} onClose={close} busy={deciding || menuOpen} footer={footer} width={980}>
      <div className="candidates">
        {notice?.kind === "pending" ? <PendingStatus pending>{t(notice.text)}</PendingStatus> : null}
        {notice?.kind === "notice" ? (
          <div ref={noticeRef} className="candidates-calendar">
            <Notice
              tone="warning"
              title={t(notice.title)}
              actions={
                <Button
                  variant="link"
                  pending={calendarAction === "running"}
                  pendingLabel={t(notice.busyLabel)}
                  onPress={() => void runCalendarAction(notice.action)}
                >
                  {t(notice.button)}
                </Button>
              }
            >
              <p>{t(notice.body)}</p>
              <p>{t("You can still use recording candidates or choose a time manually.")}</p>
              {calendarAction === "running" ? <p className="muted">{t("Complete authorization or wait for the connection check to finish.")}</p> : null}
              {calendarAction === "failed" ? <p className="error-text">{t("The operation could not be completed. Try again.")}</p> : null}
            </Notice>
          </div>
        ) : null}
        <div className="candidates-head">
          <p className="muted">{t("Suggested times from recordings and calendar")}</p>
          <Checkbox
            isSelected={showUsed}
            onChange={(on) => {
              setShowUsed(on);
              if (selected && reply && !visibleCandidates(reply, on).some((c) => c.id === selected.id)) setSelectedId(null);
            }}
          >
            {t("Show used candidates")}
          </Checkbox>
        </div>
        {loadError ? (
          <Notice tone="warning" actions={<Button variant="link" onPress={() => void load()}>{t("Reload candidates")}</Button>}>
            {t("Could not load conversation candidates. You can still choose a time manually.")}
          </Notice>
        ) : warning ? (
          <Notice tone="warning" actions={<Button variant="link" onPress={() => void load()}>{t("Reload candidates")}</Button>}>
            {t(warning === "calendar" ? "Calendar could not be refreshed. Showing recording candidates only." : "Recording activity could not be loaded. Showing calendar times only.")}
          </Notice>
        ) : null}
        {saveError ? (
          <Notice
            tone="error"
            actions={
              <Button variant="link" isDisabled={deciding} onPress={() => void decide(saveError)}>
                {t(saveError.dismissed ? "Retry dismissing candidate" : "Retry undo")}
              </Button>
            }
          >
            {t("Could not save the candidate decision. Try again.")}
          </Notice>
        ) : null}
        {undo ? (
          <div className="candidates-undo" role="status">
            {t("Candidate dismissed")}{" "}
            <Button variant="link" isDisabled={deciding} onPress={() => void decide({ id: undo, dismissed: false })}>
              {t("Undo")}
            </Button>
          </div>
        ) : null}
        <div className="candidates-body">
          <div className="candidates-list">
            <PendingStatus pending={loading}>{t("Loading…")}</PendingStatus>
            {!loading && reply && visible.length === 0 && !loadError ? facts ? <p className="muted">{t(emptyListText(facts))}</p> : <LiveEmptyLine /> : null}
            {/* The list box holds only its options; each candidate's options button sits beside its row in the
                same grid, outside the list box. */}
            <div className="candidates-grid" style={{ gridTemplateRows: `repeat(${visible.length + 1}, auto)` }}>
              <div
                className="candidates-options"
                ref={listRef}
                role="listbox"
                aria-label={t("Conversation candidates")}
                aria-busy={loading || undefined}
                aria-disabled={deciding || undefined}
                style={{ gridRow: `1 / span ${visible.length + 1}` }}
              >
                {visible.map((c, i) => {
                  const lines = usageTexts(usage[c.id]);
                  const isSelected = selected?.id === c.id;
                  return (
                    <div
                      key={c.id}
                      className="candidate-row"
                      role="option"
                      aria-selected={isSelected}
                      tabIndex={isSelected ? 0 : -1}
                      data-row
                      data-candidate={c.id}
                      data-selected={isSelected || undefined}
                      style={{ gridRow: i + 1 }}
                      onFocus={() => setSelectedId(c.id)}
                      onClick={() => setSelectedId(c.id)}
                      onKeyDown={onRowKey(c)}
                    >
                      <CandidateIcon calendar={c.basis !== "audio_activity"} />
                      <span className="candidate-main">
                        <strong>{candidateTitle(c)}</strong>
                        {c.basis !== "audio_activity" && c.end_ms > now ? <StatusBadge tone="neutral">{t("Scheduled end time has not passed")}</StatusBadge> : null}
                        {c.provisional ? <StatusBadge tone="warning">{t("Provisional · end time may change")}</StatusBadge> : null}
                        <span className="muted">
                          {candidateRangeText(c.start_ms, c.end_ms)} · {t("{0} min", Math.round((c.end_ms - c.start_ms) / 60000))}
                        </span>
                        <span className="candidate-sources">
                          {candidateSources(c).map((key) => (
                            <SourceLabel key={key} source={key} />
                          ))}
                        </span>
                        {lines.map((line) => (
                          <span key={line} className="muted candidate-usage">
                            {line}
                          </span>
                        ))}
                      </span>
                    </div>
                  );
                })}
                <div
                  className="candidate-row candidate-manual"
                  role="option"
                  aria-selected={false}
                  tabIndex={selected ? -1 : 0}
                  data-row
                  data-manual
                  style={{ gridRow: visible.length + 1 }}
                  onKeyDown={onRowKey(null)}
                  onClick={() => choose(null)}
                >
                  {t("Choose a time manually…")} <kbd>{shortcutText({ key: "n" })}</kbd>
                </div>
              </div>
              {visible.map((c, i) => (
                <div key={c.id} className="candidate-menu" style={{ gridRow: i + 1 }}>
                  <MenuTrigger onOpenChange={setMenuOpen}>
                    {/* Named by its text, so the name and the button's text are one (the glyph is decoration). */}
                    <Button variant="icon" isDisabled={deciding}>
                      <span aria-hidden="true">…</span>
                      <span className="visually-hidden">{t("Candidate options: {0}", candidateTitle(c))}</span>
                    </Button>
                    <Popover className="popover actions-menu" placement="bottom end" offset={6}>
                      <Menu
                        className="menu"
                        autoFocus="first"
                        onAction={(id) => {
                          if (id === "review") {
                            setSelectedId(c.id);
                            requestAnimationFrame(focusReview);
                          } else if (id === "dismiss") dismiss(c);
                        }}
                      >
                        <MenuItem id="review" className="menu-item">
                          {t("Review content")}
                        </MenuItem>
                        <MenuItem id="dismiss" className="menu-item" data-danger>
                          {t("Dismiss candidate")}
                        </MenuItem>
                      </Menu>
                    </Popover>
                  </MenuTrigger>
                </div>
              ))}
            </div>
          </div>
          <div className="candidates-review" ref={reviewPane} onKeyDown={onPaneKey} tabIndex={-1}>
            {selected && range ? (
              <>
                <h3>{candidateTitle(selected)}</h3>
                <p className="muted">{candidateRangeText(range.start, range.end)}</p>
                <RangeReview
                  key={selected.id}
                  start={range.start}
                  end={range.end}
                  sources={candidateSources(selected)}
                  disabled={deciding}
                  cache={previewCache}
                  initialRange={review?.initial ?? reviewRange(selected, now)}
                  onRangeChange={(next) =>
                    setAdjusted((all) => ({ ...all, [selected.id]: { range: next, initial: all[selected.id]?.initial ?? reviewRange(selected, now) } }))
                  }
                />
              </>
            ) : (
              <p className="muted">{t("Select a candidate to preview its audio and drafts.")}</p>
            )}
          </div>
        </div>
      </div>
    </DialogShell>
  );
}

// The empty list's line from the window's recorder status store and the retained-recording summary,
// read only while the line is shown.
function LiveEmptyLine() {
  const recorder = useRecorderStatus();
  const retained = useRetainedRecording(true);
  const label = recordingLabel(recorder);
  const recorderState = recorder.stopped ? "stopped" : label.state === "recording" ? "recording" : (recorder.value?.status?.state ?? null);
  const facts: EmptyFacts = retained.value
    ? { savedDurationMs: retained.value.duration_ms, unavailableChunks: retained.value.unavailable_chunks ?? 0, recorderState }
    : { savedDurationMs: null, unavailableChunks: null, recorderState: null };
  return <p className="muted">{t(emptyListText(facts))}</p>;
}
