import type { Texts } from "../index";

export const texts: Texts = {
  // Shared primitives
  "Working…": { ja: "処理中…", en: "Working…" },
  "About {0}": { ja: "{0}について", en: "About {0}" },
  "Close {0}": { ja: "{0}を閉じる", en: "Close {0}" },
  "Could not complete the operation": { ja: "操作できませんでした", en: "Could not complete the operation" },
  "Add a source": { ja: "音源を追加", en: "Add a source" },
  "Add app": { ja: "アプリを追加", en: "Add app" },
  "Select an app to record": { ja: "録音するアプリを選択", en: "Select an app to record" },
  "The app encountered an error. Please restart it.": {
    ja: "アプリでエラーが発生しました。再起動してください。",
    en: "The app encountered an error. Please restart it.",
  },
  Retry: { ja: "再試行", en: "Retry" },
  Applications: { ja: "アプリケーション", en: "Applications" },
  "Choose a desktop entry file…": { ja: "デスクトップエントリ（.desktop）を選ぶ…", en: "Choose a desktop entry file…" },
  "Installed applications are recorded whenever they play sound.": {
    ja: "インストール済みのアプリは、音を出しているあいだ録音されます。",
    en: "Installed applications are recorded whenever they play sound.",
  },
  "Loading applications…": { ja: "アプリを読み込んでいます…", en: "Loading applications…" },
  "No applications found. Choose a desktop entry file instead.": {
    ja: "アプリが見つかりません。デスクトップエントリのファイルを選んでください。",
    en: "No applications found. Choose a desktop entry file instead.",
  },
  Cancel: { ja: "キャンセル", en: "Cancel" },
  "Add app to record": { ja: "追加", en: "Add" },
  "WAV audio": { ja: "WAV音声", en: "WAV audio" },
  "M4A audio (AAC / Apple Lossless)": { ja: "M4Aオーディオ（AAC / Apple Lossless）", en: "M4A audio (AAC / Apple Lossless)" },

  // Durations
  "Less than 1 sec": { ja: "1秒未満", en: "Less than 1 sec" },
  "{0} sec": { ja: "{0}秒", en: "{0} sec" },
  "{0} min": { ja: "{0}分", en: "{0} min" },

  // Source labels
  Microphone: { ja: "マイク", en: "Microphone" },
  "Audio file": { ja: "音声ファイル", en: "Audio file" },
  "App audio": { ja: "アプリ音声", en: "App audio" },

  // Speaker badges
  "No speaker separation": { ja: "話者を区別しない", en: "No speaker separation" },
  "Unidentified utterances": { ja: "話者不明の発言", en: "Unidentified utterances" },
  "Speaker {0}": { ja: "話者{0}", en: "Speaker {0}" },

  // Pickers
  selected: { ja: "選択済み", en: "selected" },
  "{0} selected": { ja: "{0}件選択済み", en: "{0} selected" },
  "Unavailable: {0}": { ja: "利用できません: {0}", en: "Unavailable: {0}" },
  "Remove {0}": { ja: "{0}を外す", en: "Remove {0}" },
  "Search by name or ID…": { ja: "名前またはIDで検索…", en: "Search by name or ID…" },
  "Search options…": { ja: "選択肢を検索…", en: "Search options…" },
  "{0} options": { ja: "{0}の選択肢", en: "{0} options" },
  "No matching speakers": { ja: "一致する話者はいません", en: "No matching speakers" },
  "No matching calendars": { ja: "一致するカレンダーはありません", en: "No matching calendars" },
  "No registered speakers": { ja: "登録済みの話者はいません", en: "No registered speakers" },
  "No available calendars": { ja: "利用できるカレンダーはありません", en: "No available calendars" },
  "↑↓ / Ctrl+N/P Move ·": { ja: "↑↓ / Ctrl+N/P 移動 ·", en: "↑↓ / Ctrl+N/P Move ·" },
  "Enter / Space": { ja: "Enter / Space", en: "Enter / Space" },
  Enter: { ja: "Enter", en: "Enter" },
  "Select / remove · Esc Close": { ja: "選択 / 解除 · Esc 閉じる", en: "Select / remove · Esc Close" },
  "Choose from event attendees": { ja: "予定の参加者から選ぶ", en: "Choose from event attendees" },
  "Select multiple calendars.": { ja: "複数のカレンダーを選べます。", en: "Select multiple calendars." },
  "Show options": { ja: "選択肢を表示", en: "Show options" },
  "No matching results": { ja: "一致する結果はありません", en: "No matching results" },
  "↑↓ / Ctrl+N/P Move · Enter Select · Esc Close": {
    ja: "↑↓ / Ctrl+N/P 移動 · Enter 選択 · Esc 閉じる",
    en: "↑↓ / Ctrl+N/P Move · Enter Select · Esc Close",
  },

  // Operation readiness
  "Checking processing access…": { ja: "利用状態を確認中…", en: "Checking processing access…" },
  "The selected processing needs preparation. Open Prepare this Mac to continue.": {
    ja: "選んだ処理に必要な準備ができていません。「このコンピュータで使う準備」で確認してください。",
    en: "The selected processing needs preparation. Open Prepare this computer to continue.",
  },
  "Not available on this computer: on-device speech recognition here is English only, and there are no on-device summaries. Choose English, or use your own API key or Zozovezor cloud processing.": {
    ja: "このコンピューターでは利用できません。ここでのオンデバイス音声認識は英語のみで、オンデバイスの要約はありません。英語を選ぶか、自分のAPIキーまたはZozovezorのクラウド処理を使ってください。",
    en: "Not available on this computer: on-device speech recognition here is English only, and there are no on-device summaries. Choose English, or use your own API key or Zozovezor cloud processing.",
  },
  "Your session expired. Sign in again.": {
    ja: "セッションの期限が切れました。再度ログインしてください。",
    en: "Your session expired. Sign in again.",
  },
  "Cloud processing requires sign-in.": { ja: "クラウド処理にはログインが必要です。", en: "Cloud processing requires sign-in." },
  "Could not confirm processing access. Check your connection and try again.": {
    ja: "利用状態を確認できません。接続を確認して再確認してください。",
    en: "Could not confirm processing access. Check your connection and try again.",
  },
  "Missing parts cannot be retried until access is restored. Saved text and audio are kept.": {
    ja: "利用できるようになるまで、欠けた部分は再試行できません。保存済みのテキストと音声はそのまま残ります。",
    en: "Missing parts cannot be retried until access is restored. Saved text and audio are kept.",
  },
  "The summary cannot be regenerated until access is restored. You can keep reading the saved transcript.": {
    ja: "利用できるようになるまで、要約は作り直せません。保存済みの文字起こしはそのまま読めます。",
    en: "The summary cannot be regenerated until access is restored. You can keep reading the saved transcript.",
  },
  "Speakers cannot be reassigned until access is restored. Existing speaker labels and your edits are kept.": {
    ja: "利用できるようになるまで、話者は割り当て直せません。今の話者ラベルと編集内容はそのまま残ります。",
    en: "Speakers cannot be reassigned until access is restored. Existing speaker labels and your edits are kept.",
  },
  "Term suggestions are unavailable. You can still register a term manually.": {
    ja: "用語の候補は使えません。用語は手動で登録できます。",
    en: "Term suggestions are unavailable. You can still register a term manually.",
  },
  "Name and ID suggestions are unavailable. You can enter and save them manually.": {
    ja: "名前とIDの候補は使えません。手動で入力して保存できます。",
    en: "Name and ID suggestions are unavailable. You can enter and save them manually.",
  },
  "Person suggestions are unavailable. You can choose a registered person or register manually.": {
    ja: "人物の候補は使えません。登録済みの人物を選ぶか、手動で登録してください。",
    en: "Person suggestions are unavailable. You can choose a registered person or register manually.",
  },
  "Retry uses saved local processing settings.": {
    ja: "再試行には保存済みのローカル処理の設定を使います。",
    en: "Retry uses saved local processing settings.",
  },
  "Retry uses saved cloud processing settings.": {
    ja: "再試行には保存済みのクラウド処理の設定を使います。",
    en: "Retry uses saved cloud processing settings.",
  },
  "Sign in": { ja: "ログイン", en: "Sign in" },
  "Prepare this Mac": { ja: "このコンピュータで使う準備", en: "Prepare this computer" },
  "Recheck access": { ja: "再確認", en: "Recheck access" },

  // Start-up gates
  "Could not load your agreement record.": {
    ja: "利用規約の同意記録を読み込めませんでした。",
    en: "Could not load your agreement record.",
  },
  "The terms have been updated": { ja: "利用規約が更新されました", en: "The terms have been updated" },
  "We updated the explanation of the initial diagnostics choice. Your saved preferences and billing terms are unchanged.": {
    ja: "初回の診断情報の選択についての説明を更新しました。保存済みの設定と料金の条件は変わりません。",
    en: "We updated the explanation of the initial diagnostics choice. Your saved preferences and billing terms are unchanged.",
  },
  "Welcome to Zozovezor": { ja: "Zozovezorへようこそ", en: "Welcome to Zozovezor" },
  "Record conversations and transcribe the parts you need later.": {
    ja: "会話を残して、必要なところをあとから文字に。",
    en: "Record conversations and transcribe the parts you need later.",
  },
  "Terms confirmation": { ja: "利用規約の確認", en: "Terms confirmation" },
  "I agree to the Terms of Service and have read the Privacy Policy": {
    ja: "利用規約に同意し、プライバシーポリシーを確認しました",
    en: "I agree to the Terms of Service (Japanese) and have read the Privacy Policy (Japanese)",
  },
  "Send diagnostic information": { ja: "診断情報を送信する", en: "Send diagnostic information" },
  "Agree and continue": { ja: "同意して続ける", en: "Agree and continue" },
  "Saving your agreement…": { ja: "同意を保存しています…", en: "Saving your agreement…" },
  "Could not save your agreement.": { ja: "同意を保存できませんでした。", en: "Could not save your agreement." },
  "Your selections are saved on this screen. Select Agree and continue to try again.": {
    ja: "選択は保持しています。もう一度「同意して続ける」を押してください。",
    en: "Your selections are saved on this screen. Select Agree and continue to try again.",
  },
  "Checking setup…": { ja: "初期設定を確認しています…", en: "Checking setup…" },
  "Check again": { ja: "再確認", en: "Check again" },
  "Initial setup": { ja: "初期設定", en: "Initial setup" },
};
