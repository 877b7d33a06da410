// Realistic fake conversations for the reader's browser tests and benchmarks: speakers on two
// sources, short interjections, topics, a Markdown summary with raw HTML in it.
import type { Segment, TranscriptDetail } from "../../../src/reader/model";

export const T0 = Date.UTC(2026, 11, 14, 0, 30, 0);

const japanese = [
  "それでは定例の進捗確認を始めます。まず先週のリリースの振り返りからお願いします。",
  "先週のリリースは予定どおり水曜日に出せました。問題は二件で、どちらも設定画面の表示崩れです。",
  "表示崩れは小さい画面でボタンが重なる件ですね。修正は今週中に入れられると思います。",
  "了解です。",
  "次に、録音の保存期間を延ばしたいという要望が三件来ています。容量の見積もりを出しておきます。",
  "なるほど。",
  "保存期間を延ばす場合、古い録音を圧縮する案も検討したいです。音質への影響を確認します。",
  "はい、お願いします。",
  "会議の文字起こしで話者が入れ替わる問題は、区切り位置を見直すことで改善しました。",
  "ありがとうございます。来週のデモで見せられそうですか。",
];
const english = [
  "Let's get started with the weekly review. First, the release retrospective from last week.",
  "The release went out on Wednesday as planned. We had two issues, both layout problems in settings.",
  "The overlap on small screens should be fixed this week, the patch is already in review.",
  "Right.",
  "Next, three customers asked for longer retention of recordings, so I will estimate the storage.",
  "Okay.",
  "If we keep recordings longer we could compress older audio; I will check the effect on quality.",
  "Sounds good.",
  "The speaker swaps in meeting transcripts improved after we revisited where utterances are cut.",
  "Thanks. Can we show that in next week's demo?",
];

const speakers = [
  { id: "sp-sato", name: "佐藤 美咲", en: "Misaki Sato", source: "microphone" },
  { id: "sp-tanaka", name: "田中 健", en: "Ken Tanaka", source: "application:us.zoom.xos" },
  { id: "sp-lee", name: "李 華", en: "Hua Lee", source: "application:us.zoom.xos" },
  { id: "sp-kim", name: "金 志映", en: "Jiyoung Kim", source: "application:us.zoom.xos" },
  { id: "sp-ito", name: "伊藤 誠", en: "Makoto Ito", source: "application:us.zoom.xos" },
];

function random(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return state / 0x7fffffff;
  };
}

// `count` utterances over roughly `count` × 3.6 seconds.
export function conversation(runId: string, count: number, language: "ja" | "en", start = T0): TranscriptDetail {
  const lines = language === "ja" ? japanese : english;
  const next = random(count + runId.length);
  const segments: Segment[] = [];
  let at = start + 2000;
  for (let i = 0; i < count; i++) {
    const text = lines[i % lines.length];
    const short = text.length < 12;
    const who = short ? speakers[(i + 1) % 2] : speakers[Math.floor(next() * 10) % 5 < 3 ? i % 2 : 2 + (i % 3)];
    const unknown = i % 53 === 17;
    const duration = short ? 900 : 2500 + Math.floor(next() * 4000);
    segments.push({
      speaker_id: unknown ? "UNKNOWN" : who.id,
      speaker_display_name: unknown ? "" : language === "ja" ? who.name : who.en,
      source: who.source,
      start_ms: short ? at - 1800 : at,
      end_ms: (short ? at - 1800 : at) + duration,
      text,
      diarization: null,
      fixed_speech: null,
      speech_turn_joined: false,
      speaker_assignment: i % 97 === 5 ? "manual" : "auto",
    });
    at += short ? 200 : duration + 300 + Math.floor(next() * 500);
  }
  const duration = at - start;
  const headings =
    language === "ja"
      ? ["リリースの振り返り", "表示崩れの修正方針", "保存期間の要望", "録音の圧縮", "話者分離の改善", "デモの準備", "採用の状況", "来期の計画"]
      : ["Release retrospective", "Layout fixes", "Retention requests", "Compressing old audio", "Speaker separation", "Demo preparation", "Hiring update", "Next quarter"];
  const outline = headings.map((heading, i) => ({ heading, start_ms: Math.floor((duration * i) / headings.length) + 2000 }));
  return {
    entry: {
      run_id: runId,
      title: language === "ja" ? "週次定例：リリースと保存期間" : "Weekly sync: release and retention",
      started_at_unix_ms: start,
      duration_ms: duration,
      status: "completed",
      calendar_event: { key: "evt-1", title: language === "ja" ? "週次定例" : "Weekly sync" },
      transcription_failure: null,
      summary_error: null,
      speaker_display_names: Object.fromEntries(speakers.map((s) => [s.id, language === "ja" ? s.name : s.en])),
    },
    has_final_transcript: true,
    segments,
    outline,
    summary:
      language === "ja"
        ? "## 決定事項\n\n- 表示崩れは**今週中**に修正する\n- 保存期間の見積もりを来週までに出す <script>alert(1)</script>\n\n<b>太字ではない</b>"
        : "## Decisions\n\n- Fix the layout issues **this week**\n- Estimate storage for longer retention <script>alert(1)</script>\n\n<b>not bold</b>",
    audio_files: [
      { source: "microphone", capture_index: 0, start_unix_ms: start, duration_ms: duration },
      { source: "application:us.zoom.xos", capture_index: 0, start_unix_ms: start, duration_ms: duration },
    ],
    processing: { transcription_provider: "cloud", processing_mode: "standard", cloud_asr_mode: "standard" },
    source_settings: [],
    relabel_sources: [],
    summary_export_pending: false,
  };
}
