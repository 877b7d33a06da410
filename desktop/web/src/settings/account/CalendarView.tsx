// The calendar connection view: connect or reconnect Google Calendar, choose the calendars to follow,
// sync and disconnect. It polls the status while shown and waits visibly while macOS asks for
// Keychain access to the calendar credentials.
import { useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { t, useLanguage } from "../../i18n";
import { useFacade } from "../../native/FacadeContext";
import { errorText } from "../../shared/errors";
import { dateTimeText } from "../../shared/format";
import { Button, LoadingWave } from "../../components/Button";
import { Disclosure, SettingsRow, SettingsSection } from "../../components/Layout";
import { MultiSelectPicker } from "../../components/MultiSelectPicker";
import { Notice, PendingStatus, StatusBadge, type Tone } from "../../components/Status";
import { WorkspaceStatusContext } from "../../status/workspaceStatusContext";
import { isKeychainFailure, type CalendarConnection } from "./model";
import { useMounted } from "../mounted";
import "./account.css";
import { useLatestRequest } from "../../shared/useLatestRequest";

export const pollInterval = 15_000;
export const credentialCheckDelay = 250;
export const credentialWaitAfter = 1_000;

const noStore = () => () => undefined;

type Operation = "connect" | "configure" | "sync" | "disconnect";

function normalized(reply: Partial<CalendarConnection> | null | undefined): CalendarConnection {
  return {
    connected: Boolean(reply?.connected),
    calendars: Array.isArray(reply?.calendars) ? reply.calendars : [],
    selected: Array.isArray(reply?.selected) ? reply.selected : [],
    error: reply?.error ?? null,
    recovery: reply?.recovery ?? null,
    last_sync_ms: typeof reply?.last_sync_ms === "number" ? reply.last_sync_ms : null,
    configured: reply?.configured !== false,
  };
}

// True once the app has been waiting for Keychain access for a second; asked while `active`.
function useCredentialWait(active: boolean): boolean {
  const facade = useFacade();
  const [waiting, setWaiting] = useState(false);
  useEffect(() => {
    const ask = facade.calendarCredentialAccess;
    if (!active || !ask) {
      setWaiting(false);
      return;
    }
    let live = true;
    let timer: number | undefined;
    let since: number | null = null;
    const check = () => {
      ask().then(
        (pending) => pending === true,
        () => false,
      ).then((pending) => {
        if (!live) return;
        if (!pending) since = null;
        else since ??= Date.now();
        setWaiting(since !== null && Date.now() - since >= credentialWaitAfter);
        timer = window.setTimeout(check, credentialCheckDelay);
      });
    };
    check();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [facade, active]);
  return waiting;
}

// A build without a calendar client refuses to connect with this text.
export function calendarNotConfigured(text: string | null | undefined): boolean {
  return typeof text === "string" && text.includes("not configured in this build");
}

// `onUnavailable` hears that this build cannot connect Google Calendar at all.
export function CalendarView({ active = true, setBusy, onUnavailable }: { active?: boolean; setBusy?(busy: boolean): void; onUnavailable?(): void }) {
  useLanguage();
  const facade = useFacade();
  const store = useContext(WorkspaceStatusContext);
  const workspace = useSyncExternalStore(store ? store.subscribe : noStore, () => store?.snapshot() ?? null);
  const [status, setStatus] = useState<CalendarConnection | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [operation, setOperation] = useState<Operation | null>(null);
  const [phase, setPhase] = useState<"saving" | "syncing" | null>(null);
  const [failure, setFailure] = useState<{ text: string; connect: boolean } | null>(null);
  const keychainWait = useCredentialWait(active);
  const running = useRef<Operation | null>(null);
  const pollGeneration = useRef(0);
  const latestRead = useLatestRequest();
  const polling = useRef(false);
  const mounted = useMounted();
  const connectButton = useRef<HTMLButtonElement>(null);
  const syncButton = useRef<HTMLButtonElement>(null);
  const checkButton = useRef<HTMLButtonElement>(null);
  const picker = useRef<HTMLDivElement>(null);
  const focusAfter = useRef<"connect" | "sync" | null>(null);

  // Reads the status; a silent read is skipped while another runs, and every read that an operation
  // overtook is discarded.
  const read = useCallback(
    async (silent: boolean) => {
      if (running.current) return;
      if (silent && polling.current) return;
      const generation = pollGeneration.current;
      const mine = latestRead.begin();
      polling.current = true;
      if (!silent) setReading(true);
      try {
        const reply = await facade.calendarStatus();
        if (!mounted.current || generation !== pollGeneration.current || !mine()) return;
        setStatus(normalized(reply as Partial<CalendarConnection>));
        setReadError(null);
      } catch (error) {
        if (!mounted.current || generation !== pollGeneration.current || !mine()) return;
        setReadError(errorText(error));
      } finally {
        if (mine()) {
          polling.current = false;
          if (mounted.current) setReading(false);
        }
      }
    },
    [facade],
  );

  useEffect(() => {
    if (!active) return;
    void read(false);
    const timer = window.setInterval(() => void read(true), pollInterval);
    return () => window.clearInterval(timer);
  }, [active, read]);

  const operate = useCallback(
    async (kind: Operation, work: () => Promise<void>) => {
      if (running.current || keychainWait) return;
      running.current = kind;
      pollGeneration.current++;
      polling.current = false;
      setReading(false);
      setOperation(kind);
      setFailure(null);
      setBusy?.(true);
      try {
        await work();
      } catch (error) {
        if (mounted.current) setFailure({ text: errorText(error), connect: kind === "connect" });
      } finally {
        running.current = null;
        setBusy?.(false);
        if (mounted.current) {
          setOperation(null);
          setPhase(null);
          focusAfter.current = kind === "connect" || kind === "disconnect" ? "connect" : "sync";
        }
      }
    },
    [keychainWait, setBusy],
  );

  // Takes an operation's reply, or a fresh status when it replied nothing.
  const takeReply = async (reply: unknown) => {
    let next = reply && typeof reply === "object" ? (reply as Partial<CalendarConnection>) : null;
    if (!next) next = (await facade.calendarStatus()) as Partial<CalendarConnection>;
    if (next && mounted.current) {
      setStatus(normalized(next));
      setReadError(null);
    }
  };

  // Focus returns to the connect or sync button once the operation's controls are enabled again.
  useEffect(() => {
    if (operation !== null || !focusAfter.current) return;
    const target = focusAfter.current === "connect" ? connectButton.current ?? syncButton.current : syncButton.current ?? connectButton.current;
    focusAfter.current = null;
    target?.focus();
  }, [operation]);

  const connected = status?.connected ?? false;
  const selected = status?.selected ?? [];
  const reconnectNeeded = workspace
    ? workspace.calendar === "reconnect"
    : status !== null && (status.recovery === "reconnect" || (!connected && selected.length > 0));
  const selectionNeeded = connected && !reconnectNeeded && (status?.recovery === "select_calendars" || selected.length === 0);
  const updateError = connected && Boolean(status?.error);
  const rawError = failure?.text ?? readError ?? status?.error ?? null;
  const keychainFailure = [failure?.text, readError, status?.error].some(isKeychainFailure);
  const connecting = operation === "connect";
  const disabled = operation !== null || keychainWait;
  // The status says so from the first read; a refused connect says so too.
  const unavailable = status?.configured === false || (failure !== null && failure.connect && calendarNotConfigured(failure.text));

  useEffect(() => {
    if (unavailable) onUnavailable?.();
  }, [unavailable]); // eslint-disable-line react-hooks/exhaustive-deps

  let feedback: string | null = null;
  if (unavailable) {
    feedback = t("Candidates from calendar events cannot be used with this build. Recording candidates and manual times still work.");
  } else if (keychainFailure) {
    feedback = t(
      "Could not read Google Calendar credentials. Check or refresh again and allow access if macOS shows a Keychain prompt. If this continues, check your Google Calendar connection.",
    );
  } else if (failure) {
    feedback = failure.connect || !connected ? t("Connection was not completed. Try connecting again.") : t("The operation could not be completed. Try again.");
  } else if (readError) {
    feedback = t("Could not load calendar status. Check again. Previously loaded calendars are preserved.");
  }

  const connectionBadge = (): { tone: Tone; text: string } => {
    if (connecting) return { tone: "active", text: t("Waiting for Google") };
    if (unavailable) return { tone: "neutral", text: t("Not available in this build") };
    if (readError) return { tone: "warning", text: t("Unconfirmed") };
    if (reconnectNeeded) return { tone: "warning", text: t("Reconnect required") };
    if (connected) return { tone: "success", text: t("Connected") };
    if (status) return { tone: "neutral", text: t("Not connected") };
    return { tone: "neutral", text: t("Not loaded") };
  };
  const syncBadge = (): { tone: Tone; text: string } => {
    if (readError) return { tone: "warning", text: t("Unconfirmed") };
    if (operation === "configure" || operation === "sync") return { tone: "active", text: t("Updating…") };
    if (reconnectNeeded) return { tone: "warning", text: t("Waiting to reconnect") };
    if (selectionNeeded) return { tone: "warning", text: selected.length === 0 ? t("No calendars selected") : t("Review calendar selection") };
    if (updateError) return { tone: "warning", text: t("Could not update") };
    if (status?.last_sync_ms != null) return { tone: "success", text: t("Synced") };
    return { tone: "neutral", text: t("Not synced yet") };
  };

  const connect = () =>
    operate("connect", async () => {
      await takeReply(await facade.calendarConnect());
    });
  const sync = () =>
    operate("sync", async () => {
      await takeReply(await facade.calendarSync());
    });
  const disconnect = () =>
    operate("disconnect", async () => {
      await takeReply(await facade.calendarDisconnect());
    });
  // A new selection is saved first; a failed sync afterwards leaves it saved and shows the failure.
  const configure = (ids: string[]) =>
    operate("configure", async () => {
      setPhase("saving");
      await takeReply(await facade.calendarConfigure(ids));
      setPhase("syncing");
      await takeReply(await facade.calendarSync());
    });

  const showConnect = !unavailable && status !== null && (!connected || reconnectNeeded || (updateError && !status.recovery));
  const healthy = connected && !reconnectNeeded && !updateError;
  const connectionBadgeNow = connectionBadge();
  const syncBadgeNow = syncBadge();

  let syncNotice: string | null = null;
  if (!reconnectNeeded && !keychainFailure && connected) {
    if (status?.recovery === "reconnect") syncNotice = t("Sign in with Google to resume syncing automatically.");
    else if (status?.recovery === "select_calendars") syncNotice = t("A selected calendar is unavailable. Choose calendars again.");
    else if (updateError) syncNotice = t("Could not update calendars. Previously fetched events are preserved.");
  }

  return (
    <SettingsSection
      title={t("Calendar connection")}
      grouped={false}
      feedback={
        <>
          {keychainWait ? (
            <div className="calendar-wait" role="status" aria-live="polite">
              <LoadingWave />
              <div>
                <p>
                  <strong>{t("Checking Google Calendar credentials…")}</strong>
                </p>
                <p className="small muted">
                  {t("Allow access if macOS shows a Keychain prompt; it may be behind other windows. Checking or syncing will continue automatically.")}
                </p>
              </div>
            </div>
          ) : null}
          <Notice tone={unavailable ? "neutral" : "error"} title={unavailable ? t("Google Calendar is not available in this build.") : undefined}>
            {feedback ? (
              <>
                <p>{feedback}</p>
                {rawError && !unavailable ? (
                  <div className="calendar-details">
                    <Disclosure title={t("Details")}>
                      <pre>{rawError}</pre>
                    </Disclosure>
                  </div>
                ) : null}
              </>
            ) : null}
          </Notice>
        </>
      }
      support={
        <>
          <div className="calendar-actions">
            <Button
              ref={checkButton}
              isDisabled={disabled}
              onPress={() => {
                setFailure(null);
                void read(false).then(() => checkButton.current?.focus());
              }}
            >
              {t("Check calendar status")}
            </Button>
            {connected ? (
              <Button isDisabled={disabled} pending={operation === "disconnect"} onPress={() => void disconnect()}>
                {t("Disconnect")}
              </Button>
            ) : null}
          </div>
          <Disclosure title={t("About calendar connection")}>
            <p className="small">{t("Suggests conversation times from your events without changing them.")}</p>
            <p className="small">
              {t(
                "When you open a calendar candidate for transcription, settings suggestions use the event title, location, invitee names and emails, online-meeting status, registered speaker IDs and names, and recorded app identifiers. With Zozovezor Cloud, this information is sent to RiviRezo AI via Zozovezor on Cloudflare. You can review the suggestions before starting transcription.",
              )}
            </p>
          </Disclosure>
        </>
      }
    >
      <fieldset className="settings-rows calendar-fields" data-grouped disabled={keychainWait || undefined}>
        <SettingsRow
          label="Google Calendar"
          description={t("Connect calendars. Meeting dates are managed in Google Calendar.")}
          status={
            <StatusBadge quiet tone={connectionBadgeNow.tone}>
              {connectionBadgeNow.text}
            </StatusBadge>
          }
          control={
            showConnect ? (
              <Button
                ref={connectButton}
                variant={healthy ? "secondary" : "primary"}
                isDisabled={disabled}
                pending={connecting}
                pendingLabel={t("Waiting for Google…")}
                onPress={() => void connect()}
              >
                {reconnectNeeded || connected ? t("Reconnect Google Calendar") : t("Connect Google Calendar")}
              </Button>
            ) : undefined
          }
        >
          {(reconnectNeeded || connecting) && !keychainWait ? (
            <div className="calendar-note small">
              <p>{t("calendarView.candidatesUnavailable")}</p>
              <p className="muted">
                {connecting ? t("Complete authorization in your browser. This may take up to three minutes.") : t("Sign in with Google to resume syncing automatically.")}
              </p>
              <p className="muted">{t("Your calendar selection is kept when reconnecting the same account.")}</p>
            </div>
          ) : (
            <PendingStatus pending={reading}>{status ? t("Refreshing calendar status…") : t("Loading calendar status…")}</PendingStatus>
          )}
        </SettingsRow>
        {connected && status ? (
          <div className="settings-row">
            <div ref={picker} className="settings-row-body">
              <MultiSelectPicker
                kind="calendars"
                label={t("Target calendars")}
                items={status.calendars.map((calendar) => ({ id: calendar.id, displayName: calendar.name }))}
                value={selected}
                onChange={(ids) => void configure(ids)}
                isDisabled={disabled || reading || reconnectNeeded}
                status={
                  operation === "configure" ? (
                    <PendingStatus pending>{phase === "syncing" ? t("Loading calendar events…") : t("Saving calendar selection…")}</PendingStatus>
                  ) : undefined
                }
              />
            </div>
          </div>
        ) : null}
        {connected && status ? (
          <SettingsRow
            label={t("Calendar sync")}
            description={selected.length > 0 && status.last_sync_ms !== null ? t("Last synced: {0}", dateTimeText(status.last_sync_ms)) : t("Not synced yet")}
            status={
              <StatusBadge quiet tone={syncBadgeNow.tone}>
                {syncBadgeNow.text}
              </StatusBadge>
            }
            control={
              reconnectNeeded ? undefined : (
                <Button
                  ref={syncButton}
                  isDisabled={disabled}
                  pending={operation === "sync"}
                  pendingLabel={t("Updating…")}
                  onPress={() => {
                    if (selectionNeeded) picker.current?.querySelector("input")?.focus();
                    else void sync();
                  }}
                >
                  {selectionNeeded ? t("Choose calendars") : updateError ? t("Retry") : t("calendarView.refresh")}
                </Button>
              )
            }
          >
            {syncNotice ? (
              <p className="small" role="status">
                {syncNotice}
              </p>
            ) : null}
          </SettingsRow>
        ) : null}
      </fieldset>
    </SettingsSection>
  );
}
