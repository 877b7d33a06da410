import type { Texts } from "../index";

// Texts of the price estimate of a new transcription.
export const texts: Texts = {
  "Price estimate": { ja: "料金の目安", en: "Price estimate" },
  "Checking price estimate…": { ja: "料金の目安を計算中…", en: "Checking price estimate…" },
  "Price estimate unavailable": { ja: "料金の目安を取得できません", en: "Price estimate unavailable" },
  "Estimated usage: about {0}": { ja: "従量料金の目安：約{0}", en: "Estimated usage: about {0}" },
  "Duration-based estimate: about {0}": { ja: "音声の長さに基づく目安：約{0}", en: "Duration-based estimate: about {0}" },
  "Refining price estimate…": { ja: "音声を解析して目安を更新中…", en: "Refining price estimate…" },
  "Reference only; the actual charge may differ. Includes transcription and selected speaker separation. Monthly subscription, titles and summaries are not included.": {
    ja: "参考値です。実際の請求額とは異なる場合があります。文字起こしと選択した話者分離を含みます。月額料金、タイトル、要約は含みません。",
    en: "Reference only; the actual charge may differ. Includes transcription and selected speaker separation. Monthly subscription, titles and summaries are not included.",
  },
  "Estimated from speech detected on this Mac, with audio padding and short pauses.": {
    ja: "このコンピュータで検出した発話から、前後の余白と短い間を含めて見積もっています。",
    en: "Estimated from speech detected on this computer, with audio padding and short pauses.",
  },
  "Based on the selected audio duration, without estimating silence reduction.": {
    ja: "選んだ音声の長さに基づく目安です。無音の削減は見込んでいません。",
    en: "Based on the selected audio duration, without estimating silence reduction.",
  },
  "Transcription: {0} min · {1}": { ja: "文字起こし：{0}分 · {1}", en: "Transcription: {0} min · {1}" },
  "Speaker separation: {0} min · {1}": { ja: "話者分離：{0}分 · {1}", en: "Speaker separation: {0} min · {1}" },
  "Audio analysis is unavailable. The duration-based reference is shown.": {
    ja: "音声を解析できません。音声の長さに基づく目安を表示しています。",
    en: "Audio analysis is unavailable. The duration-based reference is shown.",
  },
  "This reference is before filtering by speaker.": { ja: "話者で絞り込む前の目安です。", en: "This reference is before filtering by speaker." },
  "This reference is before removing playback audio from the microphone.": {
    ja: "マイクから再生音を除去する前の目安です。",
    en: "This reference is before removing playback audio from the microphone.",
  },
  "Capture overlaps are included. This is not a maximum charge or a budget reservation.": {
    ja: "録音の重なりを含みます。上限額や予算の確保ではありません。",
    en: "Capture overlaps are included. This is not a maximum charge or a budget reservation.",
  },
  "Refresh estimate": { ja: "目安を更新", en: "Refresh estimate" },
};
