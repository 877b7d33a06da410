// The toolbar's "open an audio file": the native chooser, then the new-transcription dialog for the
// chosen file; cancelling returns focus to the toolbar's More button.
import { useState, type RefObject } from "react";
import type { Facade } from "../native/facade";

export function useAudioFileChooser(p: {
  facade: Facade;
  moreButton: RefObject<HTMLButtonElement | null>;
  open(path: string): void;
  setGlobalError(error: string | null): void;
}) {
  const [choosingFile, setChoosingFile] = useState(false);
  const openAudioFile = async () => {
    if (choosingFile) return;
    setChoosingFile(true);
    try {
      const path = await p.facade.chooseFile();
      if (path === null) p.moreButton.current?.focus();
      else p.open(path);
    } catch (failure) {
      p.setGlobalError(String(failure));
    } finally {
      setChoosingFile(false);
    }
  };
  return { choosingFile, openAudioFile };
}
