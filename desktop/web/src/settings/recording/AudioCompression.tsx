// Audio compression: whether saved audio is compressed. Applying it stops and restores recording.
import { useEffect, useRef, useState } from "react";
import { t, useLanguage } from "../../i18n";
import { Button } from "../../components/Button";
import { SettingsRow, SettingsSection, Switch } from "../../components/Layout";
import { Notice } from "../../components/Status";
import { useFacade } from "../../native/FacadeContext";
import type { SettingsChangeReply } from "../../native/facade/recordingSettings";
import { recorderStatusStore } from "../../status/recorderStatus";
import { runRestore, runStep, useMounted, usePage } from "./shared";

export function AudioCompression({ onValue }: { onValue: (compressed: boolean | null) => void }) {
  useLanguage();
  const facade = useFacade();
  const page = usePage();
  const store = recorderStatusStore(facade);
  const mounted = useMounted();
  const settings = page.settings.value;
  const profile = settings?.managed === false ? null : settings?.profile;
  const loaded = Boolean(profile);
  const fromProfile = profile ? profile.audio_compression_enabled === true : null;
  const [override, setOverride] = useState<boolean | "unknown" | null>(null);
  const [running, setRunning] = useState<"apply" | "restore" | null>(null);
  const [notice, setNotice] = useState<{ tone: "error" | "warning"; lines: string[] } | null>(null);
  const [restorePending, setRestorePending] = useState(false);
  const inFlight = useRef(false);
  const section = { inFlight, mounted, setRunning };
  const row = useRef<HTMLDivElement>(null);
  const value = override === null ? fromProfile : override === "unknown" ? null : override;

  useEffect(() => {
    setOverride(null);
  }, [settings]);
  useEffect(() => onValue(value), [value, onValue]);

  const apply = async (enabled: boolean) => {
    const focusSwitch = () => row.current?.querySelector<HTMLInputElement>("input")?.focus();
    await runStep(page, section, "apply", async () => {
      setNotice(null);
      try {
        const reply = await store.changeSettings<SettingsChangeReply>(t("Applying audio storage settings…"), () => facade.applyAudioCompression(enabled));
        if (!mounted.current) return;
        if (reply.saved) setOverride(enabled);
        if (!reply.saved || !reply.restored) {
          const restoreFailed = reply.saved && !reply.restored;
          if (restoreFailed) setRestorePending(true);
          setNotice({
            tone: restoreFailed ? "warning" : "error",
            lines: [
              restoreFailed ? t("Audio storage saved, but recording could not be restored.") : t("Could not apply audio storage settings."),
              ...[reply.error, reply.restore_error].filter((line): line is string => Boolean(line)),
            ],
          });
        } else {
          page.showSnackbar(t("Audio storage settings applied."));
        }
      } catch {
        if (mounted.current) setOverride("unknown");
      }
    }, focusSwitch);
  };

  const restore = () =>
    runRestore(
      page,
      section,
      facade,
      store,
      () => {
        setRestorePending(false);
        setNotice(null);
      },
      (error) => setNotice({ tone: "warning", lines: [t("Audio storage saved, but recording could not be restored."), error] }),
    );

  const loadFailed = !page.settings.loading && (Boolean(page.settings.error) || (settings !== null && !loaded));
  const unknown = override === "unknown";

  return (
    <SettingsSection
      title={t("Audio compression")}
      description={t("Applying changes briefly stops background recording and restores its previous state. Paused recording stays paused; stopped recording stays stopped.")}
      feedback={
        <>
          {loadFailed && !loaded ? (
            <Notice actions={<Button onPress={() => void page.settings.reload()}>{t("Try again")}</Button>}>{t("Could not load audio storage settings.")}</Notice>
          ) : null}
          {unknown ? (
            <Notice actions={<Button onPress={() => void page.settings.reload()}>{t("Try again")}</Button>}>
              {t("The saved audio storage setting could not be confirmed. Reload to check.")}
            </Notice>
          ) : null}
          {notice ? (
            <Notice
              tone={notice.tone}
              title={notice.lines[0]}
              actions={
                restorePending ? (
                  <Button onPress={() => void restore()} pending={running === "restore"} pendingLabel={t("Settings change: Restoring recording…")}>
                    {t("Restore recording state")}
                  </Button>
                ) : null
              }
            >
              {notice.lines.slice(1).length > 0 ? notice.lines.slice(1).map((line, index) => <p key={index}>{line}</p>) : notice.lines[0]}
            </Notice>
          ) : null}
        </>
      }
    >
      <div ref={row}>
        <SettingsRow
          label={t("Compress saved audio")}
          description={t("Compression uses less space for new automatic recordings and conversation audio, but may affect transcription accuracy.")}
          loading={running !== null || (!loaded && page.settings.loading)}
          loadingLabel={
            running === "restore"
              ? t("Settings change: Restoring recording…")
              : running === "apply"
                ? t("Applying audio storage settings…")
                : t("Loading audio storage settings…")
          }
          control={
            <Switch
              label={t("Compress saved audio")}
              hideLabel
              isSelected={value === true}
              isIndeterminate={value === null && loaded}
              isDisabled={!loaded || running !== null || restorePending}
              onChange={(next) => void apply(next)}
            />
          }
        />
      </div>
    </SettingsSection>
  );
}
