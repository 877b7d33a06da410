import type { Texts } from "../index";

// Texts of the conversation candidates dialog.
export const texts: Texts = {
  "Suggested times from recordings and calendar": { ja: "録音とカレンダーから見つけた時間", en: "Suggested times from recordings and calendar" },
  "Show used candidates": { ja: "使用済みの候補を表示", en: "Show used candidates" },
  "↑↓ Candidate or boundary · ←→ Move focus · Space Activate · {0} Refresh · Esc Close": {
    ja: "↑↓ 候補・境界 · ←→ フォーカス移動 · Space 実行 · {0} 更新 · Esc 閉じる",
    en: "↑↓ Candidate or boundary · ←→ Move focus · Space Activate · {0} Refresh · Esc Close",
  },
  "Choose a time manually…": { ja: "時間を指定して作成…", en: "Choose a time manually…" },
  "Recorded conversation candidate": { ja: "録音から見つけた会話", en: "Recorded conversation candidate" },
  "Untitled meeting": { ja: "無題の予定", en: "Untitled meeting" },
  "Scheduled end time has not passed": { ja: "予定終了前", en: "Scheduled end time has not passed" },
  "Provisional · end time may change": { ja: "暫定 · 終了時刻は変わる場合があります", en: "Provisional · end time may change" },
  "Previously used": { ja: "使用済み", en: "Previously used" },
  "Transcribed {0}": { ja: "文字起こし済み {0}", en: "Transcribed {0}" },
  "Transcribing {0}": { ja: "文字起こし中 {0}", en: "Transcribing {0}" },
  "Candidate options: {0}": { ja: "候補のオプション：{0}", en: "Candidate options: {0}" },
  "Review content": { ja: "内容を確認", en: "Review content" },
  "Dismiss candidate": { ja: "候補を見送る", en: "Dismiss candidate" },
  "Select a candidate to preview its audio and drafts.": { ja: "候補を選ぶと、音声と下書きを確認できます。", en: "Select a candidate to preview its audio and drafts." },
  "Candidate dismissed": { ja: "候補を見送りました", en: "Candidate dismissed" },
  "Recording is in progress. The first recording has not been saved yet.": {
    ja: "録音中です。最初の録音が保存されるまでお待ちください。",
    en: "Recording is in progress. The first recording has not been saved yet.",
  },
  "No conversation candidates. You can choose a time manually.": { ja: "会話候補はまだありません。時間を指定して作成できます。", en: "No conversation candidates. You can choose a time manually." },
  "Could not load conversation candidates. You can still choose a time manually.": {
    ja: "会話の候補を取得できませんでした。時間を指定して作成できます。",
    en: "Could not load conversation candidates. You can still choose a time manually.",
  },
  "Calendar could not be refreshed. Showing recording candidates only.": {
    ja: "予定を取得できなかったため、録音からの候補を表示しています。",
    en: "Calendar could not be refreshed. Showing recording candidates only.",
  },
  "Recording activity could not be loaded. Showing calendar times only.": {
    ja: "録音の活動を取得できなかったため、予定の時刻を表示しています。",
    en: "Recording activity could not be loaded. Showing calendar times only.",
  },
  "Reload candidates": { ja: "候補を再読み込み", en: "Reload candidates" },
  "Could not save the candidate decision. Try again.": { ja: "候補の状態を保存できませんでした。もう一度お試しください。", en: "Could not save the candidate decision. Try again." },
  "Retry dismissing candidate": { ja: "見送りを再試行", en: "Retry dismissing candidate" },
  "Retry undo": { ja: "取り消しを再試行", en: "Retry undo" },
  Undo: { ja: "元に戻す", en: "Undo" },
  // Calendar availability notice.
  "Checking calendar availability…": { ja: "カレンダーの利用状態を確認中…", en: "Checking calendar availability…" },
  "Rechecking calendar availability. Calendar candidates may be incomplete.": {
    ja: "カレンダーの利用状態を再確認しています。予定由来の候補が不足している場合があります。",
    en: "Rechecking calendar availability. Calendar candidates may be incomplete.",
  },
  "Google Calendar needs to be reconnected": { ja: "Google Calendarへの再接続が必要です", en: "Google Calendar needs to be reconnected" },
  "Review your Google Calendar selection": { ja: "Google Calendarの対象を選び直してください", en: "Review your Google Calendar selection" },
  "Could not confirm calendar candidates": { ja: "予定由来の候補を確認できません", en: "Could not confirm calendar candidates" },
  "Calendar events could not be retrieved, so candidates from events are not shown.": {
    ja: "予定を取得できなかったため、予定由来の候補は表示されていません。",
    en: "Calendar events could not be retrieved, so candidates from events are not shown.",
  },
  "Calendar availability could not be confirmed. Candidates from events may be incomplete.": {
    ja: "カレンダーの利用状態を確認できません。予定由来の候補が不足している場合があります。",
    en: "Calendar availability could not be confirmed. Candidates from events may be incomplete.",
  },
  "Reconnect Google Calendar for candidates": { ja: "候補のためにGoogle Calendarへ再接続", en: "Reconnect Google Calendar for candidates" },
  "You can still use recording candidates or choose a time manually.": {
    ja: "録音からの候補を使うか、時間を指定して作成できます。",
    en: "You can still use recording candidates or choose a time manually.",
  },
};
