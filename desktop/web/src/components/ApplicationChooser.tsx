// The application chooser of "Add app": the desktop applications the engine can record, each with its
// name and icon, or a desktop entry file (`.desktop`) picked in the native file chooser.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { ListBox, ListBoxItem } from "react-aria-components";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import type { InspectedApplication } from "../native/facade";
import { errorText } from "../shared/errors";
import type { SourceEntry } from "../shared/sources";
import { Button } from "./Button";
import { DialogShell } from "./DialogShell";
import { SourceLabel } from "./SourceLabel";
import { Notice } from "./Status";
import "./applicationChooser.css";

const entryOf = (app: InspectedApplication): SourceEntry => ({
  source: { source: "application", bundle_id: app.bundle_id },
  display_name: app.display_name,
  enabled: true,
});

// One application per id, in the engine's order, named by the entry's name; those of `added` (already
// among the sources) are left out.
export function applicationsOf(reply: unknown, added: readonly string[] = []): InspectedApplication[] {
  const listed = (reply as { applications?: unknown } | null)?.applications;
  if (!Array.isArray(listed)) return [];
  const seen = new Set<string>(added);
  const out: InspectedApplication[] = [];
  for (const item of listed as Array<Partial<InspectedApplication>>) {
    if (typeof item?.bundle_id !== "string" || item.bundle_id === "" || seen.has(item.bundle_id)) continue;
    seen.add(item.bundle_id);
    out.push({ ...item, bundle_id: item.bundle_id, display_name: typeof item.display_name === "string" && item.display_name ? item.display_name : item.bundle_id });
  }
  return out;
}

function ChooserDialog({ onDone, added }: { onDone: (entry: SourceEntry | null) => void; added: readonly string[] }) {
  useLanguage();
  const facade = useFacade();
  const [apps, setApps] = useState<InspectedApplication[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    facade.discoverApplications().then(
      (reply) => live && setApps(applicationsOf(reply, added)),
      (error: unknown) => {
        if (!live) return;
        setApps([]);
        setFailure(errorText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [facade, added]);

  const pick = (id: string | null) => {
    const app = apps?.find((candidate) => candidate.bundle_id === id);
    if (app) onDone(entryOf(app));
  };
  const chooseFile = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const entry = await facade.chooseApplication();
      if (entry) onDone(entry);
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogShell
      title={t("Select an app to record")}
      isOpen
      dismissable
      busy={busy}
      onClose={() => onDone(null)}
      width={520}
      footer={
        <>
          <Button isDisabled={busy} onPress={() => void chooseFile()}>
            {t("Choose a desktop entry file…")}
          </Button>
          <span className="dialog-footer-gap" />
          <Button isDisabled={busy} onPress={() => onDone(null)}>
            {t("Cancel")}
          </Button>
          <Button variant="primary" isDisabled={busy || selected === null} onPress={() => pick(selected)}>
            {t("Add app to record")}
          </Button>
        </>
      }
    >
      <p className="muted small">{t("Installed applications are recorded whenever they play sound.")}</p>
      {failure ? <Notice>{failure}</Notice> : null}
      {apps === null ? (
        <p className="muted">{t("Loading applications…")}</p>
      ) : apps.length === 0 ? (
        <p className="muted">{t("No applications found. Choose a desktop entry file instead.")}</p>
      ) : (
        <ListBox
          className="listbox application-list"
          aria-label={t("Applications")}
          selectionMode="single"
          // A click selects; a double click or Enter adds at once.
          selectionBehavior="replace"
          selectedKeys={selected === null ? [] : [selected]}
          onSelectionChange={(keys) => {
            const key = keys === "all" ? undefined : [...keys][0];
            setSelected(key === undefined ? null : String(key));
          }}
          onAction={(key) => pick(String(key))}
          autoFocus="first"
        >
          {apps.map((app) => (
            <ListBoxItem key={app.bundle_id} id={app.bundle_id} className="listbox-item" textValue={app.display_name}>
              <SourceLabel source={{ source: "application", bundle_id: app.bundle_id }} fallbackName={app.display_name} />
            </ListBoxItem>
          ))}
        </ListBox>
      )}
    </DialogShell>
  );
}

// `choose(added)` opens the chooser, without the applications of `added`, and resolves with the chosen
// source entry, or null when it is closed without a choice; `element` must be rendered where the chooser
// may appear.
export function useApplicationChooser(): { choose: (added?: readonly SourceEntry[]) => Promise<SourceEntry | null>; element: ReactNode } {
  const [open, setOpen] = useState(false);
  const [added, setAdded] = useState<readonly string[]>([]);
  const resolver = useRef<((entry: SourceEntry | null) => void) | null>(null);
  useEffect(() => () => resolver.current?.(null), []);
  // `added`: the sources already chosen, whose applications the list leaves out.
  const choose = useCallback(
    (chosen: readonly SourceEntry[] = []) =>
      new Promise<SourceEntry | null>((resolve) => {
        resolver.current?.(null);
        resolver.current = resolve;
        setAdded(chosen.flatMap((entry) => (entry.source.source === "application" && typeof entry.source.bundle_id === "string" ? [entry.source.bundle_id] : [])));
        setOpen(true);
      }),
    [],
  );
  const done = (entry: SourceEntry | null) => {
    const resolve = resolver.current;
    resolver.current = null;
    setOpen(false);
    resolve?.(entry);
  };
  return {
    choose,
    element: open ? <ChooserDialog onDone={done} added={added} /> : null,
  };
}
