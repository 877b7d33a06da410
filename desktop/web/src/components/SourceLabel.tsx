// Source labels and the application presentation cache (names and icons of recorded applications).
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import type { ApplicationPresentation, Facade } from "../native/facade";
import { useFacade } from "../native/FacadeContext";
import { t, useLanguage } from "../i18n";
import { applicationName, sourceKey, sourceKind, type SourceEntry, type SourceRecord } from "../shared/sources";

export class PresentationCache {
  private names = new Map<string, string>();
  private presentations = new Map<string, Promise<ApplicationPresentation | null>>();
  private listeners = new Set<() => void>();
  private version = 0;

  constructor(private facade: Facade) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  snapshot = () => this.version;

  // Takes the names of a source list; empty names, or names that only repeat the key or bundle id, are skipped.
  rememberNames(entries: readonly SourceEntry[]): void {
    let changed = false;
    for (const entry of entries) {
      const key = sourceKey(entry.source);
      const name = entry.display_name;
      const bundleId = "bundle_id" in entry.source ? entry.source.bundle_id : undefined;
      if (!name || name === key || (entry.source.source === "application" && name === bundleId)) continue;
      if (this.names.get(key) !== name) {
        this.names.set(key, name);
        changed = true;
      }
    }
    if (changed) this.changed();
  }

  name(key: string): string | undefined {
    return this.names.get(key);
  }

  // One request per bundle id for the cache's lifetime; a failure gives nothing.
  presentation(bundleId: string): Promise<ApplicationPresentation | null> {
    let pending = this.presentations.get(bundleId);
    if (!pending) {
      const ask = this.facade.applicationPresentation
        ? this.facade.applicationPresentation(bundleId)
        : this.facade.inspectApplication
          ? this.facade.inspectApplication(bundleId)
          : Promise.resolve(null);
      pending = ask.then(
        (reply) => reply ?? null,
        () => null,
      );
      this.presentations.set(bundleId, pending);
    }
    return pending;
  }

  private changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }
}

const CacheContext = createContext<PresentationCache | null>(null);

export function PresentationCacheProvider({ children }: { children: ReactNode }) {
  const facade = useFacade();
  const cache = useMemo(() => new PresentationCache(facade), [facade]);
  return <CacheContext.Provider value={cache}>{children}</CacheContext.Provider>;
}

export function usePresentationCache(): PresentationCache | null {
  return useContext(CacheContext);
}

function usePresentation(bundleId: string | null): ApplicationPresentation | null {
  const cache = usePresentationCache();
  const [presentation, setPresentation] = useState<ApplicationPresentation | null>(null);
  useEffect(() => {
    setPresentation(null);
    if (!cache || bundleId === null) return;
    let live = true;
    void cache.presentation(bundleId).then((reply) => {
      if (live) setPresentation(reply);
    });
    return () => {
      live = false;
    };
  }, [cache, bundleId]);
  return presentation;
}

function GenericIcon({ kind }: { kind: "microphone" | "file" | "application" }) {
  const paths = {
    microphone: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zm-6 9a6 6 0 0 0 12 0M12 18v3",
    file: "M7 3h7l4 4v14H7zM14 3v4h4",
    application: "M5 5h14v14H5zM9 9h6v6H9z",
  };
  return (
    <svg className="source-icon" viewBox="0 0 24 24" aria-hidden="true">
      <path d={paths[kind]} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round" />
    </svg>
  );
}

export interface SourceLabelProps {
  source: SourceRecord | string;
  fallbackName?: string;
  iconStatus?: string;
}

export function useSourceName(source: SourceRecord | string, fallbackName?: string): { name: string; tooltip: string; icon: string | null; kind: ReturnType<typeof sourceKind> } {
  useLanguage();
  const cache = usePresentationCache();
  useSyncExternalStore(cache?.subscribe ?? (() => () => undefined), cache?.snapshot ?? (() => 0));
  const kind = sourceKind(source);
  const bundleId = kind.kind === "application" ? kind.bundleId : null;
  const presentation = usePresentation(bundleId);
  if (kind.kind === "microphone") return { name: t("Microphone"), tooltip: t("Microphone"), icon: null, kind };
  if (kind.kind === "file") return { name: t("Audio file"), tooltip: t("Audio file"), icon: null, kind };
  if (kind.kind === "app-audio") return { name: t("App audio"), tooltip: t("App audio"), icon: null, kind };
  const key = `application:${kind.bundleId}`;
  const name = applicationName(kind.bundleId, key, presentation?.display_name, fallbackName, cache?.name(key));
  return { name, tooltip: `${name} (${kind.bundleId})`, icon: presentation?.icon_data_url ?? null, kind };
}

export function SourceLabel({ source, fallbackName, iconStatus }: SourceLabelProps) {
  const { name, tooltip, icon, kind } = useSourceName(source, fallbackName);
  const [broken, setBroken] = useState<string | null>(null);
  const generic = kind.kind === "microphone" ? "microphone" : kind.kind === "file" ? "file" : "application";
  const image =
    icon && broken !== icon ? (
      <img className="source-icon" src={icon} alt="" onError={() => setBroken(icon)} />
    ) : (
      <GenericIcon kind={generic} />
    );
  if (iconStatus !== undefined) {
    return (
      <span className="source-label" role="img" aria-label={`${name} · ${iconStatus}`} title={tooltip}>
        {image}
      </span>
    );
  }
  return (
    <span className="source-label" title={tooltip}>
      {image}
      <span>{name}</span>
    </span>
  );
}
