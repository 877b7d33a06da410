// The display name and speaker ID fields of the registration form. Each edit asks the name
// suggestion again and, inside the inline panel, keeps the panel's draft in step.
import { useState } from "react";

type Draft = { name: string; id: string };

export function useSpeakerIdentity(initial: Draft | undefined, onDraft: ((draft: Draft) => void) | undefined) {
  const [name, setName] = useState(initial?.name ?? "");
  const [id, setId] = useState(initial?.id ?? "");
  const [suggestionGeneration, setSuggestionGeneration] = useState(0);
  const askSuggestionAgain = () => setSuggestionGeneration((n) => n + 1);
  const editName = (next: string) => {
    setName(next);
    askSuggestionAgain();
    onDraft?.({ name: next, id });
  };
  const editId = (next: string) => {
    setId(next);
    askSuggestionAgain();
    onDraft?.({ name, id: next });
  };
  const fill = (displayName: string, speakerId: string) => {
    setName(displayName);
    setId(speakerId);
    onDraft?.({ name: displayName, id: speakerId });
  };
  return { name, id, suggestionGeneration, askSuggestionAgain, editName, editId, fill };
}
