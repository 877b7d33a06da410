// The settings dialog: navigation between the eight pages, the page frame, the busy state and the
// commit of a focused text field before the dialog closes or switches pages.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { Dialog, Heading, Modal, ModalOverlay } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { Button } from "../components/Button";
import { DigitBadge, useDigitShortcuts } from "../components/DigitShortcuts";
import { SnackbarHost } from "../components/Snackbar";
import { useConnection } from "../shared/connection";
import { keepView } from "../shared/keptView";
import type { Job } from "../native/wire/library";
import { settingsPages, type SettingsPageId, type SettingsPageProps } from "./types";
import { SettingsBusyContext } from "./busy";
import { GeneralPage } from "./pages/GeneralPage";
import { AccountPage } from "./pages/AccountPage";
import { CalendarPage } from "./pages/CalendarPage";
import { RecordingPage } from "./pages/RecordingPage";
import { TranscriptionPage } from "./pages/TranscriptionPage";
import { CliPage } from "./pages/CliPage";
import { HistoryPage } from "./pages/HistoryPage";
import { DiagnosticsPage } from "./pages/DiagnosticsPage";
import "./settings.css";

interface PageInfo {
  label: string;
  description: string;
  icon: string;
  view: ComponentType<SettingsPageProps>;
  // Pages that draw their own heading.
  ownHeading?: boolean;
}

export const pageInfo: Record<SettingsPageId, PageInfo> = {
  general: { label: "settings.page.general", description: "Review display preferences, diagnostics, and service documents.", icon: "⚙", view: GeneralPage },
  account: { label: "settings.page.account", description: "Sign in and manage the account used for cloud processing.", icon: "◉", view: AccountPage },
  calendar: { label: "Google Calendar", description: "Use selected calendar events to suggest conversation times.", icon: "▦", view: CalendarPage },
  recording: { label: "settings.page.recording", description: "Choose recording sources and where recordings and conversations are kept.", icon: "●", view: RecordingPage },
  transcription: { label: "settings.page.transcription", description: "Set recognition and generation languages and check local setup.", icon: "¶", view: TranscriptionPage },
  cli: { label: "settings.page.cli", description: "Find Zozovezor conversations from Claude Code or Codex.", icon: "›", view: CliPage },
  history: { label: "settings.page.history", description: "Review transcription results and run logs.", icon: "↺", view: HistoryPage, ownHeading: true },
  diagnostics: { label: "settings.page.diagnostics", description: "Check recording and transcription readiness and maintenance guidance.", icon: "✚", view: DiagnosticsPage },
};

const mainGroup = settingsPages.slice(0, 6);
const bottomGroup = settingsPages.slice(6);

function isTextField(element: Element | null): element is HTMLInputElement | HTMLTextAreaElement {
  if (element instanceof HTMLTextAreaElement) return true;
  return element instanceof HTMLInputElement && !["button", "checkbox", "radio", "range", "submit", "reset", "file"].includes(element.type);
}

export interface SettingsDialogProps {
  initialPage?: SettingsPageId;
  source?: string;
  jobs: Job[];
  jobsLoaded: boolean;
  onClose(): void;
  openTranscript(runId: string): void;
  restartRun(input: unknown): void;
  openDrafts(): void;
}

export function SettingsDialog({ initialPage = "recording", source, jobs, jobsLoaded, onClose, openTranscript, restartRun, openDrafts }: SettingsDialogProps) {
  useLanguage();
  const { connection } = useConnection();
  const ready = connection !== null;
  const [page, setPage] = useState<SettingsPageId>(initialPage);
  const [focusSource, setFocusSource] = useState<string | undefined>(source);
  const [built, setBuilt] = useState<ReadonlySet<SettingsPageId>>(() => new Set([initialPage]));
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const remembered = useRef<Element | null>(null);
  const lastLeft = useRef<Element | null>(null);
  const dialogRef = useRef<HTMLElement>(null);
  const navRef = useRef<HTMLElement>(null);
  const scrollers = useRef(new Map<SettingsPageId, HTMLElement>());
  const scrolls = useRef(new Map<SettingsPageId, number>());

  // Focus that the dialog gave its own box on opening moves on to the shown category.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const active = document.activeElement;
      if (active !== dialogRef.current && active !== document.body) return;
      navRef.current?.querySelector<HTMLElement>(`[data-page="${initialPage}"]`)?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const setBusy = useCallback((next: boolean) => {
    if (busyRef.current === next) return;
    busyRef.current = next;
    if (next) {
      // A text field just left hands over to the element focus moved to.
      const active = document.activeElement;
      remembered.current = active && active !== document.body ? active : lastLeft.current;
    }
    setBusyState(next);
  }, []);
  const busyContext = useMemo(() => ({ setBusy }), [setBusy]);

  // Focus returns where it was once the change ends.
  useLayoutEffect(() => {
    if (busy) return;
    const target = remembered.current;
    remembered.current = null;
    if (target instanceof HTMLElement && target.isConnected && !target.closest("fieldset:disabled")) target.focus();
  }, [busy]);

  // Takes focus away from a focused text field so that fields that save when left do so; false when
  // that started a change (the action waits for it).
  const commit = (): boolean => {
    const active = document.activeElement;
    if (isTextField(active) && dialogRef.current?.contains(active)) active.blur();
    return !busyRef.current;
  };

  const close = () => {
    if (busyRef.current || !commit()) return;
    onClose();
  };

  const choose = (next: SettingsPageId, nextSource?: string, focusNav = false) => {
    if (busyRef.current || !commit()) return;
    const scroller = scrollers.current.get(page);
    if (scroller) scrolls.current.set(page, scroller.scrollTop);
    if (nextSource !== undefined) setFocusSource(nextSource);
    setPage(next);
    setBuilt((current) => (current.has(next) ? current : new Set([...current, next])));
    if (focusNav) requestAnimationFrame(() => navRef.current?.querySelector<HTMLElement>(`[data-page="${next}"]`)?.focus());
  };

  // The open page is kept for a page loaded again; closing the dialog forgets it.
  useEffect(() => keepView({ settings: page }), [page]);
  useEffect(() => () => keepView({ settings: null }), []);

  // Each page comes back at its own scroll position.
  useLayoutEffect(() => {
    const scroller = scrollers.current.get(page);
    if (scroller) scroller.scrollTop = scrolls.current.get(page) ?? 0;
  }, [page]);

  const showNumbers = useDigitShortcuts(navRef, (n) => {
    const next = settingsPages[n - 1];
    if (next && !busyRef.current) choose(next, undefined, true);
  });

  const navButton = (id: SettingsPageId) => {
    const info = pageInfo[id];
    const n = settingsPages.indexOf(id) + 1;
    return (
      <li key={id}>
        <Button
          variant="link"
          className="settings-nav-button"
          data-page={id}
          aria-current={id === page ? "page" : undefined}
          isDisabled={busy}
          onPress={() => choose(id)}
        >
          <span className="settings-nav-icon" aria-hidden="true">
            {info.icon}
          </span>
          <span className="settings-nav-label">{t(info.label)}</span>
          <DigitBadge n={n} show={showNumbers} />
        </Button>
      </li>
    );
  };

  return (
    <ModalOverlay
      className="modal-overlay"
      isOpen
      isDismissable={!busy}
      isKeyboardDismissDisabled={busy}
      onOpenChange={(open) => {
        if (!open) close();
      }}
    >
      <Modal className="modal settings-modal">
        <Dialog ref={dialogRef} className="dialog settings-dialog">
          <SnackbarHost>
            <SettingsBusyContext.Provider value={busyContext}>
              <div
                className="settings-frame"
                aria-busy={busy || undefined}
                onBlurCapture={(event) => {
                  if (isTextField(event.target as Element)) lastLeft.current = (event.relatedTarget as Element | null) ?? null;
                }}
              >
                <div className="dialog-header">
                  <Heading slot="title">{t("Settings")}</Heading>
                  <Button variant="icon" aria-label={t("Close settings")} isDisabled={busy} onPress={close}>
                    <span aria-hidden="true">×</span>
                  </Button>
                </div>
                <div className="settings-body">
                  <nav ref={navRef} className="settings-nav" aria-label={t("Settings categories")}>
                    <ul>{mainGroup.map(navButton)}</ul>
                    <hr />
                    <ul>{bottomGroup.map(navButton)}</ul>
                  </nav>
                  <fieldset className="settings-pages" disabled={busy}>
                    {settingsPages
                      .filter((id) => built.has(id))
                      .map((id) => {
                        const info = pageInfo[id];
                        const View = info.view;
                        const active = id === page;
                        return (
                          <section
                            key={id}
                            className="settings-page"
                            data-page={id}
                            hidden={!active}
                            aria-labelledby={info.ownHeading ? undefined : `settings-heading-${id}`}
                            ref={(element) => {
                              if (element) scrollers.current.set(id, element);
                              else scrollers.current.delete(id);
                            }}
                          >
                            {info.ownHeading ? null : (
                              <header className="page-heading">
                                <h2 id={`settings-heading-${id}`}>{t(info.label)}</h2>
                                <p className="muted">{t(info.description)}</p>
                              </header>
                            )}
                            <View
                              connection={connection}
                              ready={ready}
                              active={active}
                              focusSource={id === "recording" ? focusSource : undefined}
                              jobs={jobs}
                              jobsLoaded={jobsLoaded}
                              setBusy={setBusy}
                              close={close}
                              openTranscript={(runId) => {
                                onClose();
                                openTranscript(runId);
                              }}
                              restartRun={restartRun}
                              openDrafts={openDrafts}
                              goToPage={(next, nextSource) => choose(next, nextSource)}
                            />
                          </section>
                        );
                      })}
                  </fieldset>
                </div>
              </div>
            </SettingsBusyContext.Provider>
          </SnackbarHost>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
