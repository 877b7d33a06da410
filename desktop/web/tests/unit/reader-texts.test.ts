import { expect, test } from "vitest";
import { dictionary } from "../../src/i18n";

// The reader's texts as the product quotes them, in English (and Japanese where it gives one).
const quoted: Array<[string, string?]> = [
  ["Could not refresh the conversation. Showing the previously loaded transcript.", "会話を更新できませんでした。前回読み込んだ文字起こしを表示しています。"],
  ["Could not load the conversation.", "会話を読み込めませんでした。"],
  ["Try loading this conversation again. Technical details are available in run history."],
  ["Reload conversation"],
  ["Loading transcript…", "文字起こしを読み込み中…"],
  ["Your conversations, in words.", "会話を、言葉で残す。"],
  ["Choose a transcript or start a new transcription."],
  ["Could not load settings. Please restart the app.", "初期設定を読み込めませんでした。アプリを再起動してください。"],
  ["New Transcription"],
  ["Untitled transcript", "無題の文字起こし"],
  ["Untitled event", "名前のない予定"],
  ["Unknown date", "日時不明"],
  ["Target: {0}", "対象：{0}"],
  ["Summary", "要約"],
  ["Topics", "話題一覧"],
  ["Go to topic"],
  ["Search topics…"],
  ["Topic navigation unavailable", "移動できる話題がありません"],
  ["Show all ({0})", "すべて表示（{0}件）"],
  ["Show less", "少なく表示"],
  ["{0} elapsed", "経過 {0}"],
  ["Navigate by topic", "話題へ移動"],
  ["Go to topic {0}: {1}, at {2}", "話題{0}「{1}」へ移動（{2}）"],
  ["Transcription failed", "文字起こしに失敗しました"],
  ["No transcript text available.", "文字起こし本文がありません。"],
  ["Transcript not finalized", "文字起こしが未確定です"],
  ["The final output is not available yet. Check the run status and refresh.", "確定結果はまだありません。実行状態を確認して更新してください。"],
  ["Utterance by {0} with interjections", "{0}の発言と発言中のやり取り"],
  ["During this utterance", "発言中のやり取り"],
  ["Missing transcription", "文字起こしの欠落"],
  ["Transcription failed in this interval.", "この区間は文字起こしに失敗しました。"],
  ["Play from {0}", "{0}から再生"],
  ["Manually corrected"],
  ["No matches", "一致なし"],
  ["Previous match"],
  ["Next match"],
  ["Enter: next · Shift+Enter: previous"],
  ["Close transcript search"],
  ["Find in transcript"],
  ["Find in transcript…"],
  ["Separate words with spaces to match all of them"],
  ["Find by speaker"],
  ["All speakers"],
  ["Transcript scroll position", "本文のスクロール位置"],
  ["Search matches and visible range (drag the left side, click a marker on the right)"],
  ["Back to top", "先頭に戻る"],
  ["Unknown speaker intervals", "話者不明"],
  ["1 other + unknown", "ほか1人・不明"],
  ["1 other", "ほか1人"],
  ["{0} others + unknown", "ほか{0}人・不明"],
  ["{0} others", "ほか{0}人"],
  ["Choose an utterance", "発言を選ぶ"],
];

// Some English texts have a second, symbolic key where another area words the Japanese differently.
test("the reader's quoted texts are the dictionary's forms", () => {
  const faults: string[] = [];
  const entries = [...dictionary.values()];
  for (const [en, ja] of quoted) {
    if (!entries.some((entry) => entry.en === en && (ja === undefined || entry.ja === ja))) faults.push(ja ? `${en} / ${ja}` : en);
  }
  expect(faults).toEqual([]);
});
