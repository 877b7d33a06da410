// The About window ("index.html?about=1"): version and build information, the updates view, copying
// the version information and closing. Its language follows the app's display language.
import { useEffect, useRef, useState } from "react";
import { localeTag, setLanguage, t, useLanguage } from "../i18n";
import { listen } from "../native/bridge";
import { useFacade } from "../native/FacadeContext";
import type { AppInfo } from "../native/facade";
import { Button, LoadingWave } from "../components/Button";
import { StatusBadge } from "../components/Status";
import { useSnackbar } from "../components/Snackbar";
import { ReelSymbol, Wordmark } from "../status/Brand";
import { UpdatesView } from "../updates/UpdatesView";
import "../updates/updates.css";

// The badge's environment name, or null for a plain production build.
export function environmentBadge(info: AppInfo): string | null {
  const environment = typeof info.environment === "string" && info.environment !== "" ? info.environment : "prd";
  const verification = info.verification !== undefined && info.verification !== null && info.verification !== false;
  return environment === "prd" && !verification ? null : environment;
}

// `built_at` as a medium date, or "Unpackaged build" when it is missing or not a date.
export function buildDateText(info: AppInfo): string {
  const builtAt = typeof info.built_at === "string" ? Date.parse(info.built_at) : Number.NaN;
  if (!Number.isFinite(builtAt)) return t("Unpackaged build");
  return new Intl.DateTimeFormat(localeTag(), { dateStyle: "medium" }).format(new Date(builtAt));
}

// The copied lines; the build and revision labels stay in English.
export function versionInformation(info: AppInfo): string {
  const badge = environmentBadge(info);
  const lines = [badge ? `Zozovezor (${badge})` : "Zozovezor", `${t("Version")}: ${String(info.version ?? "")}`, `${t("Build date")}: ${buildDateText(info)}`];
  if (typeof info.build === "string" && info.build !== "") lines.push(`Build: ${info.build}`);
  if (typeof info.revision === "string" && info.revision !== "") lines.push(`Revision: ${info.revision}`);
  return lines.join("\n");
}

function applyLanguage(value: unknown): void {
  if (value === "ja" || value === "en") setLanguage(value);
}

// Follows "display-language-changed" for the window's lifetime.
export function useAboutLanguage(): void {
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    listen<string>("display-language-changed", (message) => applyLanguage(message.payload)).then(
      (stop) => {
        if (live) unlisten = stop;
        else stop();
      },
      () => console.error("Could not listen for display language changes"),
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
}

type Load = { kind: "loading" } | { kind: "failed" } | { kind: "ready"; info: AppInfo };

export function AboutWindow() {
  useLanguage();
  useAboutLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar();
  const [load, setLoad] = useState<Load>({ kind: "loading" });
  const [copying, setCopying] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    facade.appInfo().then(
      (info) => {
        if (!live) return;
        applyLanguage(info?.display_language);
        setLoad({ kind: "ready", info: info ?? {} });
      },
      () => {
        if (live) setLoad({ kind: "failed" });
      },
    );
    return () => {
      live = false;
    };
  }, [facade]);

  useEffect(() => closeButton.current?.focus(), []);

  const close = () => {
    setFailure(null);
    facade.closeAbout().catch(() => setFailure(t("Could not close this window. Try again.")));
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing || event.defaultPrevented) return;
      event.preventDefault();
      close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const copy = async () => {
    if (load.kind !== "ready") return;
    setCopying(true);
    setFailure(null);
    try {
      await facade.copyText(versionInformation(load.info));
      snackbar.show(t("Version information copied"));
    } catch {
      setFailure(t("Could not copy version information. Try again."));
    } finally {
      setCopying(false);
    }
  };

  const badge = load.kind === "ready" ? environmentBadge(load.info) : null;
  return (
    <main className="about drag-region">
      <header className="about-header">
        <ReelSymbol state="static" size={40} />
        <h1>
          <Wordmark />
        </h1>
        {badge ? (
          <span className="about-environment" data-environment={badge}>
            <StatusBadge tone={badge === "stg" ? "warning" : "neutral"}>{badge}</StatusBadge>
          </span>
        ) : null}
      </header>
      {load.kind === "loading" ? (
        <p role="status" className="muted">
          <LoadingWave /> {t("Loading app information…")}
        </p>
      ) : null}
      {load.kind === "failed" ? (
        <div className="notice" data-tone="error" role="alert">
          <p className="notice-body">{t("Could not load app information. Close this window and open it again.")}</p>
        </div>
      ) : null}
      {load.kind === "ready" ? (
        <dl className="about-info">
          <dt>{t("Version")}</dt>
          <dd>{String(load.info.version ?? "")}</dd>
          <dt>{t("Build date")}</dt>
          <dd>{buildDateText(load.info)}</dd>
        </dl>
      ) : null}
      <UpdatesView />
      {failure ? (
        <div className="notice" data-tone="error" role="alert">
          <p className="notice-body">{failure}</p>
        </div>
      ) : null}
      <div className="about-buttons">
        <Button isDisabled={load.kind !== "ready"} pending={copying} onPress={() => void copy()}>
          {t("Copy version information")}
        </Button>
        <Button ref={closeButton} variant="primary" onPress={close}>
          {t("Close")}
        </Button>
      </div>
      {snackbar.element}
    </main>
  );
}
