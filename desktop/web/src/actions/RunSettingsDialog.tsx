// "Run settings": the conditions a conversation was transcribed with.
import { useCallback, useEffect, useState } from "react";
import { t, useLanguage } from "../i18n";
import { DialogShell } from "../components/DialogShell";
import { Button, LoadingWave } from "../components/Button";
import { Notice } from "../components/Status";
import { SourceLabel } from "../components/SourceLabel";
import { errorText } from "../shared/errors";
import { useLatestRequest } from "../shared/useLatestRequest";

interface Names {
  mode?: string;
  speakers?: string[] | null;
}

export interface RunSettingsEntry {
  source: string;
  transcription_language?: string | null;
  transcription_keywords?: string[] | null;
  fixed_speaker?: string | null;
  resolved_identification?: Names | null;
  known_speakers?: string[] | null;
  diarization_max_speakers?: number | null;
  speaker_output_filter?: Names | null;
}

export interface RunSettingsDetail {
  entry: { title?: string | null; speaker_display_names?: Record<string, string> | null };
  processing?: { transcription_provider?: string | null; processing_mode?: string | null; cloud_asr_mode?: string | null } | null;
  source_settings?: RunSettingsEntry[] | null;
}

export interface RunSettingsDialogProps {
  isOpen: boolean;
  runId: string;
  onClose: () => void;
  // `transcript_detail` for the run.
  loadDetail: (id: string) => Promise<RunSettingsDetail>;
}

const languages: Record<string, string> = { ja: "Japanese", en: "English", auto: "Automatic" };

export function RunSettingsDialog({ isOpen, runId, onClose, loadDetail }: RunSettingsDialogProps) {
  useLanguage();
  const [detail, setDetail] = useState<RunSettingsDetail | null>(null);
  const [error, setError] = useState("");
  const load = useLatestRequest();
  const reload = useCallback(() => {
    const mine = load.begin();
    setDetail(null);
    setError("");
    loadDetail(runId).then(
      (reply) => mine() && setDetail(reply),
      (failure) => mine() && setError(errorText(failure)),
    );
  }, [loadDetail, runId]);
  useEffect(() => {
    if (isOpen) reload();
  }, [isOpen, reload]);

  const names = detail?.entry.speaker_display_names ?? {};
  const name = (id: string) => names[id] || id;
  const list = (ids: string[] | null | undefined, empty: string) => (ids && ids.length > 0 ? ids.map(name).join(", ") : empty);
  const processing = detail?.processing;
  const cloud = processing?.transcription_provider === "cloud" && processing.processing_mode === "cloud";

  return (
    <DialogShell title={t("Run settings")} isOpen={isOpen} onClose={onClose} dismissable height={640} width={560}>
      {error ? (
        <Notice title={t("Could not load the conversation.")} actions={<Button onPress={reload}>{t("Reload conversation")}</Button>}>
          {error}
        </Notice>
      ) : !detail ? (
        <p role="status" className="muted">
          <LoadingWave /> {t("Loading transcript…")}
        </p>
      ) : (
        <div className="run-settings">
          <h3>{detail.entry.title || t("Untitled transcript")}</h3>
          {cloud ? <p>{processing?.cloud_asr_mode === "lite_ja" ? t("Cloud · Lite (Japanese)") : t("Cloud · High quality")}</p> : null}
          {(detail.source_settings ?? []).length === 0 ? <p>{t("No saved settings available.")}</p> : null}
          {(detail.source_settings ?? []).map((entry, index) => {
            const language = entry.transcription_language;
            const rows: Array<[string, string]> = [
              [t("Language"), language ? (languages[language] ? t(languages[language]) : language) : t("Not recorded")],
              [t("Keywords"), entry.transcription_keywords && entry.transcription_keywords.length > 0 ? entry.transcription_keywords.join(", ") : t("None")],
              [
                t("Speaker mode"),
                entry.fixed_speaker === "" ? t("No speaker separation") : entry.fixed_speaker ? t("Fixed: {0}", name(entry.fixed_speaker)) : t("Identify speakers"),
              ],
            ];
            if (entry.fixed_speaker == null) {
              const resolved = entry.resolved_identification;
              rows.push([
                t("Identification scope"),
                resolved?.mode === "all"
                  ? t("All registered speakers")
                  : resolved?.mode === "selected"
                    ? list(resolved.speakers, t("None"))
                    : list(entry.known_speakers, t("No explicit candidates recorded")),
              ]);
              rows.push([t("Maximum speakers"), entry.diarization_max_speakers != null ? String(entry.diarization_max_speakers) : t("Automatic")]);
              const filter = entry.speaker_output_filter;
              rows.push([
                t("Speech to transcribe"),
                !filter || filter.mode === "all" ? t("All speakers") : `${filter.mode === "include" ? t("Include") : t("Exclude")}: ${list(filter.speakers, "")}`,
              ]);
            }
            return (
              <section key={index} className="run-settings-source">
                <h4>
                  <SourceLabel source={entry.source} />
                </h4>
                <dl>
                  {rows.map(([label, value]) => (
                    <div key={label}>
                      <dt>{label}</dt>
                      <dd>{value}</dd>
                    </div>
                  ))}
                </dl>
              </section>
            );
          })}
        </div>
      )}
    </DialogShell>
  );
}
