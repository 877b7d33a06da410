// The updates view of the About window: the updater's status (polled every second while shown),
// release notes, download progress, the distribution credentials form and the update actions.
import { useEffect, useId, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { UpdateStatus } from "../native/facade/maintenance";
import { Button, LoadingWave } from "../components/Button";
import { StatusBadge } from "../components/Status";
import { busyStates, noteParagraphs, updateErrorText, updateStateLabel } from "./model";
import "./updates.css";

export const updatePollInterval = 1000;

// Polls `app_update_status` now and every `interval` ms, skipping a tick while a query runs.
// Failures are ignored; null until the first status.
export function useUpdateStatusPolling(enabled: boolean, interval = updatePollInterval): [UpdateStatus | null, () => void] {
  const facade = useFacade();
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const running = useRef(false);
  const poll = useRef<() => void>(() => undefined);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const tick = () => {
      if (running.current) return;
      running.current = true;
      facade.appUpdateStatus()
        .then((next) => {
          if (live && next && typeof next === "object") setStatus(next);
        })
        .catch(() => undefined)
        .finally(() => {
          running.current = false;
        });
    };
    poll.current = tick;
    tick();
    const timer = window.setInterval(tick, interval);
    return () => {
      live = false;
      window.clearInterval(timer);
      poll.current = () => undefined;
    };
  }, [enabled, facade, interval]);
  return [status, () => poll.current()];
}

export function UpdateStateBadge({ state }: { state: string }) {
  const { text, tone } = updateStateLabel(state);
  if (busyStates.has(state)) {
    return (
      <span className="status-badge update-badge" data-tone={tone} data-state={state}>
        <LoadingWave />
        <span>{text}</span>
      </span>
    );
  }
  if (state === "available" || state === "ready") {
    return (
      <span className="status-badge update-badge" data-tone={tone} data-state={state}>
        <span aria-hidden="true">↓</span>
        <span>{text}</span>
      </span>
    );
  }
  return (
    <span className="update-badge" data-state={state}>
      <StatusBadge tone={tone}>{text}</StatusBadge>
    </span>
  );
}

type Action = "check" | "download" | "cancel" | "apply" | "credentials";

export function UpdatesView() {
  useLanguage();
  const facade = useFacade();
  const headingId = useId();
  const [status, refresh] = useUpdateStatusPolling(true);
  const [running, setRunning] = useState<Action | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");

  const run = async (action: Action, work: () => Promise<unknown>) => {
    setRunning(action);
    setFailure(null);
    try {
      await work();
    } catch (error) {
      setFailure(error ?? "failed");
    } finally {
      setRunning(null);
      refresh();
    }
  };

  if (!status) return null;
  const state = status.state;
  const busy = running !== null || busyStates.has(state);
  const notes = noteParagraphs(status.notes);
  const error = failure !== null ? failure : state !== "unavailable" && status.error ? status.error : null;
  const total = status.total && status.total > 0 ? status.total : 1;
  const received = Math.max(0, Math.min(status.received ?? 0, total));

  return (
    <section className="updates" aria-labelledby={headingId}>
      <h2 id={headingId} className="visually-hidden">
        {t("Updates")}
      </h2>
      <div className="update-status-line">
        <UpdateStateBadge state={state} />
        {status.version ? <strong className="update-version">{status.version}</strong> : null}
      </div>
      {notes.length > 0 ? (
        <div className="update-notes">
          {notes.map((paragraph, index) => (
            <p key={index}>{paragraph}</p>
          ))}
        </div>
      ) : null}
      {state === "cancelled" ? <p className="muted">{t("update_cancelled")}</p> : null}
      {state === "downloading" ? (
        <div className="update-progress">
          <progress aria-label={t("Downloading update…")} max={total} value={received} />
        </div>
      ) : null}
      {state === "authentication" ? (
        <form
          className="update-credentials"
          onSubmit={(event) => {
            event.preventDefault();
            if (!username || !password || busy) return;
            void run("credentials", async () => {
              await facade.saveUpdateCredentials(username, password);
              setPassword("");
              await facade.checkAppUpdate();
            });
          }}
        >
          <label>
            <span>{t("Distribution username")}</span>
            <input type="text" autoComplete="username" value={username} onChange={(event) => setUsername(event.target.value)} disabled={busy} />
          </label>
          <label>
            <span>{t("Distribution password")}</span>
            <input type="password" autoComplete="current-password" value={password} onChange={(event) => setPassword(event.target.value)} disabled={busy} />
          </label>
          <p className="small muted">{t("Saved in this app's Keychain. These are separate from your Zozovezor account.")}</p>
          <div>
            <Button type="submit" variant="primary" isDisabled={!username || !password || busy} pending={running === "credentials"}>
              {t("Save and check")}
            </Button>
          </div>
        </form>
      ) : null}
      {state === "ready" ? <p className="muted">{t("Restart to install. Recording pauses while the app saves and switches versions. Active tasks must finish first.")}</p> : null}
      {error !== null ? (
        <div className="notice update-error" data-tone="error" role="alert">
          <p className="notice-body">{updateErrorText(error)}</p>
        </div>
      ) : null}
      <div className="update-actions">
        {state !== "unavailable" && state !== "ready" ? (
          <Button isDisabled={busy} pending={running === "check"} pendingLabel={t("Checking for updates…")} onPress={() => void run("check", () => facade.checkAppUpdate())}>
            {t("Check for updates")}
          </Button>
        ) : null}
        {state === "available" ? (
          <Button variant="primary" isDisabled={busy} pending={running === "download"} onPress={() => void run("download", () => facade.downloadAppUpdate())}>
            {t("Download update")}
          </Button>
        ) : null}
        {state === "downloading" ? (
          <Button isDisabled={running === "cancel"} onPress={() => void run("cancel", () => facade.cancelAppUpdate())}>
            {t("Cancel download")}
          </Button>
        ) : null}
        {state === "ready" ? (
          <Button
            variant="primary"
            isDisabled={busy}
            pending={running === "apply"}
            pendingLabel={t("Verifying update…")}
            onPress={() => void run("apply", () => facade.applyAppUpdate())}
          >
            {t("Install and restart")}
          </Button>
        ) : null}
      </div>
    </section>
  );
}
