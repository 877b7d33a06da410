// One snackbar after setup starts recording: how the start went, and then each chosen source's state.
import { useEffect, useRef } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { useSnackbar } from "../components/Snackbar";
import { joinList } from "../shared/format";
import { sourceKey, type SourceEntry, type SourceRecord } from "../shared/sources";
import { recorderStatusStore, recordingLabel, sourceClass, type RecorderSnapshot } from "../status/recorderStatus";
import { sourceName } from "./sourceName";

function keyOf(source: SourceRecord | string): string {
  return typeof source === "string" ? source : sourceKey(source);
}

function settled(snapshot: RecorderSnapshot): boolean {
  if (snapshot.error || snapshot.stopped) return true;
  const status = snapshot.value?.status;
  return Boolean(status) && !(status?.sources ?? []).some((source) => sourceClass(source) === "starting");
}

export function startMessage(snapshot: RecorderSnapshot, chosen: SourceEntry[]): string {
  const label = recordingLabel(snapshot).text;
  const status = snapshot.value?.status;
  const usable = !snapshot.error && !snapshot.stopped && status && status.state !== "paused" && status.state !== "shutting_down" && !status.configuration?.error;
  if (!usable) return label;
  const shown = status.sources ?? [];
  const parts: string[] = [];
  let covered = 0;
  for (const entry of chosen) {
    const match = shown.find((source) => keyOf(source.source) === sourceKey(entry.source));
    if (!match) continue;
    const kind = sourceClass(match);
    const name = sourceName(entry);
    if (kind === "active") parts.push(t("{0} is recording", name));
    else if (kind === "permission_required") parts.push(t("{0} needs permission", name));
    else if (kind === "failed") parts.push(t("{0} cannot be recorded", name));
    else continue;
    covered++;
  }
  if (parts.length === 0) return label;
  if (covered === shown.length) return joinList(parts);
  return `${label} · ${joinList(parts)}`;
}

export function StartFeedback({ start, sources }: { start: Promise<unknown>; sources: SourceEntry[] }) {
  useLanguage();
  const facade = useFacade();
  const snackbar = useSnackbar();
  const show = useRef(snackbar.show);
  show.current = snackbar.show;

  useEffect(() => {
    const store = recorderStatusStore(facade);
    let over = false;
    let unsubscribe = () => {};
    const release = store.retain();
    start.then(
      () => {
        const check = () => {
          if (over) return;
          const snapshot = store.snapshot();
          if (!settled(snapshot)) return;
          over = true;
          unsubscribe();
          show.current(startMessage(snapshot, sources));
        };
        unsubscribe = store.subscribe(check);
        check();
      },
      () => {
        if (over) return;
        over = true;
        show.current(t("Recording could not start. Check the recording status under Zozovezor in the upper left."));
      },
    );
    return () => {
      over = true;
      unsubscribe();
      release();
    };
  }, [facade, start, sources]);

  return <>{snackbar.element}</>;
}
