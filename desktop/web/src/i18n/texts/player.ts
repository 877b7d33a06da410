import type { Texts } from "../index";

// Texts of the audio players.
export const texts: Texts = {
  "{0} of {1}": { ja: "{1}中{0}", en: "{0} of {1}" },
  "Conversation audio player": { ja: "会話の音声プレイヤー", en: "Conversation audio player" },
  "Loading…": { ja: "読み込み中…", en: "Loading…" },
  Playing: { ja: "再生中", en: "Playing" },
  "No audio at this time": { ja: "この時刻の音声なし", en: "No audio at this time" },
  "Playback error": { ja: "再生エラー", en: "Playback error" },
  "Player paused": { ja: "一時停止", en: "Pause" },
  "Close player ({0})": { ja: "プレイヤーを閉じる（{0}）", en: "Close player ({0})" },
  "Back 5 seconds": { ja: "5秒戻る", en: "Back 5 seconds" },
  "Forward 5 seconds": { ja: "5秒進む", en: "Forward 5 seconds" },
  "Pause playback": { ja: "再生を一時停止", en: "Pause playback" },
  Pause: { ja: "一時停止", en: "Pause" },
  Play: { ja: "再生", en: "Play" },
  "Playback position": { ja: "再生位置", en: "Playback position" },
  "Playback speed": { ja: "再生速度", en: "Playback speed" },
  "Playback timing or duration is unavailable.": {
    ja: "再生に必要な時刻または音声の長さを確認できません。",
    en: "Playback timing or duration is unavailable.",
  },
  "Could not play audio. Use the play button to retry.": {
    ja: "音声を再生できませんでした。再生ボタンで再試行できます。",
    en: "Could not play audio. Use the play button to retry.",
  },
  "Some audio is excluded from playback because its timing or duration is unknown.": {
    ja: "一部の音声は時刻または長さが不明なため、再生対象に含まれません。",
    en: "Some audio is excluded from playback because its timing or duration is unknown.",
  },
  "Return to playback position": { ja: "再生位置へ戻る", en: "Return to playback position" },
  "Recorded ranges and waveforms": { ja: "録音区間と波形", en: "Recorded ranges and waveforms" },
  "Recorded ranges and waveform for {0}": { ja: "{0}の録音区間と波形", en: "Recorded ranges and waveform for {0}" },
  "Play this utterance": { ja: "この発言を再生", en: "Play this utterance" },
  "No audio available": { ja: "音声がありません", en: "No audio available" },
  "Playback request superseded": { ja: "再生要求が新しい操作に置き換えられました", en: "Playback request superseded" },
  "Playback audio processing failed": { ja: "再生音声の処理に失敗しました", en: "Playback audio processing failed" },
  "Invalid playback rate": { ja: "再生速度が正しくありません", en: "Invalid playback rate" },
};
