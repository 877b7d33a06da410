// The audio-file part of the new-transcription form: the chosen file, the chooser and the time the
// recording was made.
import { useState } from "react";
import { Button } from "../components/Button";
import { useFacade } from "../native/FacadeContext";
import { t, useLanguage } from "../i18n";
import { errorText } from "../shared/errors";
import { DateTimeField } from "./DateTimeField";

// The file chooser's state outlives the section, which switching to a recorded range takes away.
export function useFileChooser(setFile: (path: string) => void) {
  const facade = useFacade();
  const [choosing, setChoosing] = useState(false);
  const [chooserError, setChooserError] = useState<string | null>(null);
  const chooseFile = async () => {
    setChoosing(true);
    setChooserError(null);
    try {
      const path = await facade.chooseFile();
      if (path) setFile(path);
    } catch (error) {
      setChooserError(errorText(error));
    } finally {
      setChoosing(false);
    }
  };
  return { choosing, chooserError, chooseFile };
}

export function FileSection(p: {
  file: string;
  recordedAt: string;
  setRecordedAt(value: string): void;
  starting: boolean;
  chooser: ReturnType<typeof useFileChooser>;
}) {
  useLanguage();
  const { choosing, chooserError, chooseFile } = p.chooser;
  return (
    <section className="nt-section" aria-labelledby="nt-file-heading">
      <h3 id="nt-file-heading">{t("Audio file")}</h3>
      <p>{p.file ? p.file.split("/").pop() : t("Choose an existing recording")}</p>
      <div>
        <Button onPress={() => void chooseFile()} pending={choosing} pendingLabel={t("Choosing audio file…")}>
          {t("Choose M4A file")}
        </Button>
      </div>
      {chooserError ? <p className="error-text">{chooserError}</p> : null}
      <p className="muted">{t("AAC or Apple Lossless · entire file")}</p>
      <DateTimeField label={t("Recorded at")} name="recorded-at-time" value={p.recordedAt} onChange={p.setRecordedAt} showDate disabled={p.starting} />
      <p className="muted">{t("The recording date and time anchors the transcript timestamps.")}</p>
    </section>
  );
}
