// A button for an action that needs processing access: it shows why the action cannot run now and
// offers the way to fix it (sign in, prepare this Mac, recheck).
import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import type { Connection, Facade } from "../native/facade";
import { useFacade } from "../native/FacadeContext";
import type { Access } from "../shared/access";
import { processingAccessChanged, sendWindowEvent, useWindowEvent } from "../shared/windowEvents";
import { Button, LoadingWave, type ButtonVariant } from "./Button";
import { useLatestRequest } from "../shared/useLatestRequest";

// The dialogs the readiness controls open; each resolves when its dialog closes. Provided by the
// workspace (and setup); without them the matching control is not offered.
export interface ReadinessDialogs {
  openAccountSettings?(connection: Connection): Promise<void>;
  openPrepareThisMac?(): Promise<void>;
}
export const ReadinessDialogsContext = createContext<ReadinessDialogs>({});

const explanations: Record<string, string> = {
  retry: "Missing parts cannot be retried until access is restored. Saved text and audio are kept.",
  summary: "The summary cannot be regenerated until access is restored. You can keep reading the saved transcript.",
  relabel: "Speakers cannot be reassigned until access is restored. Existing speaker labels and your edits are kept.",
  relabel_fixed: "Speakers cannot be reassigned until access is restored. Existing speaker labels and your edits are kept.",
  relabel_registered: "Speakers cannot be reassigned until access is restored. Existing speaker labels and your edits are kept.",
  term_suggestions: "Term suggestions are unavailable. You can still register a term manually.",
  name_proposal: "Name and ID suggestions are unavailable. You can enter and save them manually.",
};
const otherExplanation = "Person suggestions are unavailable. You can choose a registered person or register manually.";

export function accessStatusText(access: Access | null, accountState: string | null): string | null {
  if (access === null) return t("Checking processing access…");
  switch (access.state) {
    case "ready":
      return null;
    case "local_preparation_required":
      return t("The selected processing needs preparation. Open Prepare this Mac to continue.");
    case "local_unavailable":
      return t("Not available on this computer: on-device speech recognition here is English only, and there are no on-device summaries. Choose English, or use your own API key or Zozovezor cloud processing.");
    case "login_required":
      return accountState === "expired" ? t("Your session expired. Sign in again.") : t("Cloud processing requires sign-in.");
    default:
      return t("Could not confirm processing access. Check your connection and try again.");
  }
}

async function fetchAccess(facade: Facade, operation: string, id: string | null): Promise<Access> {
  try {
    return await facade.operationReadiness(operation, id);
  } catch {
    return { state: "unavailable" };
  }
}

export interface ReadinessButtonProps {
  operation: string;
  id?: string | null;
  label: string;
  pendingLabel?: string;
  action: () => Promise<unknown> | void;
  access?: Access | null;
  variant?: ButtonVariant;
  compact?: boolean;
  pending?: boolean;
  isDisabled?: boolean;
  disabledReason?: string | null;
}

export function ReadinessButton({
  operation,
  id = null,
  label,
  pendingLabel,
  action,
  access: givenAccess,
  variant,
  compact = false,
  pending = false,
  isDisabled = false,
  disabledReason = null,
}: ReadinessButtonProps) {
  useLanguage();
  const facade = useFacade();
  const dialogs = useContext(ReadinessDialogsContext);
  const [fetched, setFetched] = useState<Access | null>(null);
  const [forced, setForced] = useState<Access | null>(null);
  const [running, setRunning] = useState(false);
  const request = useLatestRequest();
  const pressing = useRef(false);
  const target = useRef({ operation, id });
  target.current = { operation, id };
  const ownsAccess = givenAccess === undefined;

  const refresh = useCallback(() => {
    if (!ownsAccess) return;
    const mine = request.begin();
    void fetchAccess(facade, operation, id).then((reply) => {
      if (mine()) setFetched(reply);
    });
  }, [facade, operation, id, ownsAccess]);

  useEffect(() => {
    setFetched(null);
    refresh();
    return () => {
      request.drop();
    };
  }, [refresh]);

  useEffect(() => facade.subscribeAccountStatus(refresh), [facade, refresh]);
  useWindowEvent("focus", refresh);
  useWindowEvent(processingAccessChanged, refresh);

  const access: Access | null = forced ?? (ownsAccess ? fetched : givenAccess ?? null);
  const accountState = facade.accountState();
  const state = access?.state ?? null;
  const busy = pending || running;

  const press = async () => {
    if (pressing.current) return;
    pressing.current = true;
    setRunning(true);
    const asked = { operation, id };
    try {
      if (operation !== "retry" && ownsAccess) {
        const mine = request.begin();
        const now = await fetchAccess(facade, operation, id);
        if (mine()) setFetched(now);
        if (now.state !== "ready") return;
      }
      if (target.current.operation !== asked.operation || target.current.id !== asked.id) return;
      try {
        await action();
      } catch {
        refresh();
      }
    } finally {
      pressing.current = false;
      setRunning(false);
    }
  };

  const afterSettings = () => {
    setForced(null);
    refresh();
    sendWindowEvent(processingAccessChanged);
  };

  const signIn = async () => {
    if (!dialogs.openAccountSettings) return;
    let connection: Connection | null;
    try {
      connection = await facade.connection();
    } catch {
      connection = null;
    }
    // No engine connection (the backend answers null): nothing to sign in with.
    if (connection === null) {
      setForced({ state: "unavailable" });
      return;
    }
    await dialogs.openAccountSettings(connection);
    afterSettings();
  };

  const prepare = async () => {
    if (!dialogs.openPrepareThisMac) return;
    await dialogs.openPrepareThisMac();
    afterSettings();
  };

  const statusText = state === "ready" ? disabledReason : accessStatusText(access, accountState);
  const explanation =
    !compact && access !== null && state !== "ready" ? t(explanations[operation] ?? otherExplanation) : null;
  const routeNote =
    operation === "retry" && access?.location !== undefined && access.route === undefined
      ? access.location === "local"
        ? t("Retry uses saved local processing settings.")
        : t("Retry uses saved cloud processing settings.")
      : null;

  const status = (
    <p role="status" aria-live="polite" className="small muted readiness-status">
      {access === null ? <LoadingWave /> : null} {statusText}
    </p>
  );
  const hideAction = state === "login_required" && !compact && !busy;
  const chosenVariant = variant ?? (operation === "retry" || operation === "relabel_registered" ? "primary" : "secondary");

  return (
    <div className="readiness" data-operation={operation}>
      {compact ? null : status}
      {explanation ? <p className="small">{explanation}</p> : null}
      {routeNote ? <p className="small muted">{routeNote}</p> : null}
      <div className="readiness-controls">
        {hideAction ? null : (
          <Button
            variant={chosenVariant}
            pending={busy}
            pendingLabel={pendingLabel}
            isDisabled={state !== "ready" || isDisabled || Boolean(disabledReason)}
            onPress={() => void press()}
          >
            {label}
          </Button>
        )}
        {busy ? null : state === "login_required" && dialogs.openAccountSettings ? (
          <Button variant="primary" onPress={() => void signIn()}>
            {t("Sign in")}
          </Button>
        ) : state === "local_preparation_required" && dialogs.openPrepareThisMac ? (
          <Button onPress={() => void prepare()}>{t("Prepare this Mac")}</Button>
        ) : state === "unavailable" ? (
          <Button
            onPress={() => {
              setForced(null);
              refresh();
            }}
          >
            {t("Recheck access")}
          </Button>
        ) : null}
      </div>
      {compact ? status : null}
    </div>
  );
}
