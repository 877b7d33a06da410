import type { Texts } from "../index";

export const texts: Texts = {
  // Dialog frame and pages
  "Close settings": { ja: "設定を閉じる", en: "Close settings" },
  "Settings categories": { ja: "設定の分類", en: "Settings categories" },
  "settings.page.general": { ja: "一般", en: "General" },
  "settings.page.account": { ja: "アカウント", en: "Account" },
  "Google Calendar": { ja: "Google Calendar", en: "Google Calendar" },
  "settings.page.recording": { ja: "録音・保存", en: "Recording & storage" },
  "settings.page.transcription": { ja: "文字起こし", en: "Transcription" },
  "settings.page.cli": { ja: "AI連携・CLI", en: "AI integrations & CLI" },
  "settings.page.history": { ja: "実行履歴", en: "Run history" },
  "settings.page.diagnostics": { ja: "診断とメンテナンス", en: "Diagnostics" },
  "Review display preferences, diagnostics, and service documents.": {
    ja: "表示の設定、診断情報、サービスの文書を確認します。",
    en: "Review display preferences, diagnostics, and service documents.",
  },
  "Sign in and manage the account used for cloud processing.": {
    ja: "クラウド処理に使うアカウントにログインし、管理します。",
    en: "Sign in and manage the account used for cloud processing.",
  },
  "Use selected calendar events to suggest conversation times.": {
    ja: "選んだカレンダーの予定から会話の時間を提案します。",
    en: "Use selected calendar events to suggest conversation times.",
  },
  "Choose recording sources and where recordings and conversations are kept.": {
    ja: "録音する音源と、録音や会話の保存先を選びます。",
    en: "Choose recording sources and where recordings and conversations are kept.",
  },
  "Set recognition and generation languages and check local setup.": {
    ja: "音声認識と生成の言語を設定し、このコンピュータの準備を確認します。",
    en: "Set recognition and generation languages and check local setup.",
  },
  "Find Zozovezor conversations from Claude Code or Codex.": {
    ja: "Claude CodeやCodexからZozovezorの会話を探せるようにします。",
    en: "Find Zozovezor conversations from Claude Code or Codex.",
  },
  "Review transcription results and run logs.": { ja: "文字起こしの結果と実行ログを確認します。", en: "Review transcription results and run logs." },
  "Check recording and transcription readiness and maintenance guidance.": {
    ja: "録音と文字起こしの準備状況、メンテナンスの案内を確認します。",
    en: "Check recording and transcription readiness and maintenance guidance.",
  },
  "Choose where to process each transcription beside the start button. Your last started selection is used next time.": {
    ja: "処理する場所は、文字起こしごとに開始ボタンの横で選べます。最後に開始したときの選択が次回も使われます。",
    en: "Choose where to process each transcription beside the start button. Your last started selection is used next time.",
  },
  "settings.try-again": { ja: "もう一度試す", en: "Try again" },
  "settings.operation-failed": { ja: "操作を完了できませんでした", en: "Could not complete the operation" },
  "Changes completed · Status unconfirmed": { ja: "変更処理は完了しました・状態を確認できません", en: "Changes completed · Status unconfirmed" },
  "Loading settings…": { ja: "設定を読み込み中…", en: "Loading settings…" },

  // Language section
  "Language settings are unavailable.": { ja: "言語設定を利用できません。", en: "Language settings are unavailable." },
  "settings.language.use-mac": { ja: "システムに合わせる / Use system language", en: "システムに合わせる / Use system language" },
  "settings.language.ja": { ja: "日本語", en: "日本語" },
  "settings.language.en": { ja: "English", en: "English" },
  "settings.language.automatic": { ja: "自動", en: "Automatic" },
  "settings.language.display-title": { ja: "表示", en: "Display" },
  "settings.language.onboarding-label": { ja: "表示言語 / Language", en: "表示言語 / Language" },
  "Speech and generated content": { ja: "音声認識と生成する文章", en: "Speech and generated content" },
  "Language settings": { ja: "言語設定", en: "Language settings" },
  "Display language": { ja: "表示言語", en: "Display language" },
  "Speech recognition language": { ja: "音声認識言語", en: "Speech recognition language" },
  "Generation language": { ja: "生成言語", en: "Generation language" },
  "Speech is transcribed in its original language. Changes apply to the next transcription; running jobs keep their current settings.": {
    ja: "音声は話されている言語のまま文字起こしします。変更は次の文字起こしから適用され、実行中の処理は現在の設定のまま続きます。",
    en: "Speech is transcribed in its original language. Changes apply to the next transcription; running jobs keep their current settings.",
  },
  "Applies to new titles, summaries, and topics. Saved content changes only when you explicitly regenerate it.": {
    ja: "新しいタイトル、要約、トピックに適用されます。保存済みの内容は、明示的に再生成したときだけ変わります。",
    en: "Applies to new titles, summaries, and topics. Saved content changes only when you explicitly regenerate it.",
  },
  "Retry saving": { ja: "保存を再試行", en: "Retry saving" },
  "Edit language settings in the connected CLI configuration.": {
    ja: "接続先CLIの設定ファイルで言語を変更してください。",
    en: "Edit language settings in the connected CLI configuration.",
  },

  // Diagnostics setting
  "settings.diagnostics.title": { ja: "診断", en: "Diagnostics" },
  "Send diagnostics": { ja: "診断情報を送信", en: "Send diagnostics" },
  "Send error diagnostics and bounded summaries of failed processing and retries automatically. No audio, transcript text, or conversation names are included. Detailed timing logs stay on this Mac. You can turn this off at any time.": {
    ja: "エラーの診断情報と、失敗した処理や再試行の限られた要約を自動で送信します。音声、文字起こしの本文、会話の名前は含まれません。詳しいタイミングのログはこのコンピュータに残ります。いつでもオフにできます。",
    en: "Send error diagnostics and bounded summaries of failed processing and retries automatically. No audio, transcript text, or conversation names are included. Detailed timing logs stay on this computer. You can turn this off at any time.",
  },
  "Detailed timings use up to 16 files (4 MiB each, 64 MiB total). Files older than 7 days are deleted at the next cleanup, except while in use. Turning off stops collection and deletes saved detailed timings, including active traces.": {
    ja: "詳しいタイミングは最大16ファイル（各4 MiB、合計64 MiB）を使います。7日より古いファイルは、使用中のものを除き次の整理で削除されます。オフにすると収集を止め、記録中のものを含め保存済みの詳しいタイミングを削除します。",
    en: "Detailed timings use up to 16 files (4 MiB each, 64 MiB total). Files older than 7 days are deleted at the next cleanup, except while in use. Turning off stops collection and deletes saved detailed timings, including active traces.",
  },
  "Loading diagnostic settings…": { ja: "診断情報の設定を読み込み中…", en: "Loading diagnostic settings…" },
  "Could not load diagnostic settings.": { ja: "診断情報の設定を読み込めませんでした。", en: "Could not load diagnostic settings." },
  "Could not finish changing diagnostic settings. Retry to complete the change.": {
    ja: "診断情報の設定変更を完了できませんでした。もう一度試して変更を完了してください。",
    en: "Could not finish changing diagnostic settings. Retry to complete the change.",
  },
  "Could not finish changing diagnostic settings. The saved state could not be confirmed. Retry to complete the change.": {
    ja: "診断情報の設定変更を完了できませんでした。保存済みの状態も確認できません。もう一度試して変更を完了してください。",
    en: "Could not finish changing diagnostic settings. The saved state could not be confirmed. Retry to complete the change.",
  },

  // Person summaries
  "Person summaries": { ja: "人物のまとめ", en: "Person summaries" },
  "settings.beta": { ja: "ベータ", en: "Beta" },
  "Automatically update all person summaries": { ja: "すべての人物のまとめを自動更新", en: "Automatically update all person summaries" },
  "Summarizes all registered speakers every 3 days while the app is running. Off by default. Turning off keeps existing summaries.": {
    ja: "アプリの起動中、3日ごとに登録済みのすべての話者をまとめます。初期設定はオフです。オフにしても既存のまとめは残ります。",
    en: "Summarizes all registered speakers every 3 days while the app is running. Off by default. Turning off keeps existing summaries.",
  },
  "Could not load person summary settings.": { ja: "人物のまとめの設定を読み込めませんでした。", en: "Could not load person summary settings." },
  "Checking your account failed. Try again.": { ja: "アカウントの利用条件を確認できませんでした。再試行してください。", en: "Checking your account failed. Try again." },
  "Could not save person summary settings.": { ja: "人物のまとめの設定を保存できませんでした。", en: "Could not save person summary settings." },
  "Turning on person summaries…": { ja: "人物のまとめの自動更新をオンにしています…", en: "Turning on person summaries…" },

  // Developer connection settings
  "Developer settings": { ja: "開発者向け設定", en: "Developer settings" },
  "API connection": { ja: "APIの接続方法", en: "API connection" },
  "Connection changes apply to new jobs. No automatic fallback is performed.": {
    ja: "接続方法の変更は新しい処理から適用されます。自動で切り替わることはありません。",
    en: "Connection changes apply to new jobs. No automatic fallback is performed.",
  },
  "Cloud processing uses your account. No provider API keys are needed on this device.": {
    ja: "クラウド処理はあなたのアカウントを使います。この端末にプロバイダーのAPIキーは必要ありません。",
    en: "Cloud processing uses your account. No provider API keys are needed on this device.",
  },
  "Zozovezor cloud": { ja: "Zozovezorクラウド", en: "Zozovezor cloud" },
  "Your API keys (BYOK)": { ja: "自分のAPIキー（BYOK）", en: "Your API keys (BYOK)" },
  "Connection saved": { ja: "接続方法を保存しました。", en: "Connection saved" },
  "OpenAI API key": { ja: "OpenAI APIキー", en: "OpenAI API key" },
  "pyannote API key": { ja: "pyannote APIキー", en: "pyannote API key" },
  "RiviRezo API key (candidate settings)": { ja: "RiviRezo APIキー（候補の設定）", en: "RiviRezo API key (candidate settings)" },
  "Connection has not been verified.": { ja: "接続は確認されていません。", en: "Connection has not been verified." },
  "In BYOK mode, candidate setting suggestions connect directly to RiviRezo and are billed by RiviRezo.": {
    ja: "BYOKでは、候補の設定の提案はRiviRezoに直接接続し、RiviRezoから請求されます。",
    en: "In BYOK mode, candidate setting suggestions connect directly to RiviRezo and are billed by RiviRezo.",
  },
  "Enter a new key": { ja: "新しいキーを入力", en: "Enter a new key" },
  "Status unconfirmed": { ja: "状態未確認", en: "Status unconfirmed" },
  "settings.key.saved": { ja: "保存済み", en: "Saved" },
  "Not configured": { ja: "未設定", en: "Not configured" },
  "Unsaved changes": { ja: "未保存の変更", en: "Unsaved changes" },
  "Delete saved key": { ja: "保存済みキーを削除", en: "Delete saved key" },
  "Reload status": { ja: "状態を再取得", en: "Reload status" },
  "Key saved.": { ja: "キーを保存しました。", en: "Key saved." },
  "Key deleted.": { ja: "キーを削除しました。", en: "Key deleted." },
  "Could not complete the key operation": { ja: "キーの操作を完了できませんでした", en: "Could not complete the key operation" },

  // Prepare this Mac
  "Check your transcription language and download any required assets. This does not start recording or send audio or text.": {
    ja: "文字起こしの言語を確認し、必要なデータを取得します。録音を始めたり、音声や文章を送信したりすることはありません。",
    en: "Check your transcription language and download any required assets. This does not start recording or send audio or text.",
  },
  "Refreshing Mac preparation status…": { ja: "このコンピュータの準備状況を更新中…", en: "Refreshing this computer's preparation status…" },
  "Preparation continues while the app is running. Return from Transcription settings. Quitting interrupts processing asset preparation; reopen to recheck and retry. The English speech model comes with the system's packages.": {
    ja: "準備はアプリの起動中に続きます。文字起こしの設定からここに戻れます。終了すると処理用データの準備は中断されます。もう一度開いて状態を再確認し、再試行してください。英語の音声モデルはシステムのパッケージに含まれています。",
    en: "Preparation continues while the app is running. Return from Transcription settings. Quitting interrupts processing asset preparation; reopen to recheck and retry. The English speech model comes with the system's packages.",
  },
  "Preparation could not finish. Check your connection and free space, recheck availability, then retry.": {
    ja: "準備を完了できませんでした。接続や空き容量を確認し、状態を再確認してから再試行してください。",
    en: "Preparation could not finish. Check your connection and free space, recheck availability, then retry.",
  },
  "Diagnostic details": { ja: "診断の詳細", en: "Diagnostic details" },
  "Start preparation": { ja: "準備を始める", en: "Start preparation" },
  "settings.check-again": { ja: "状態を再確認", en: "Check again" },
  "Close and check later": { ja: "閉じてあとで確認", en: "Close and check later" },
  "settings.component.speech": { ja: "文字起こし", en: "Transcription" },
  "Separate speakers": { ja: "話者を区別する", en: "Separate speakers" },
  "Identify registered voices": { ja: "登録した声から名前を付ける", en: "Identify registered voices" },
  "settings.component.summary": { ja: "要約を作る", en: "Summaries" },
  "settings.state.ready": { ja: "利用できます", en: "Ready" },
  "settings.state.download-required": { ja: "取得が必要", en: "Download required" },
  "settings.state.action-required": { ja: "対処が必要", en: "Action required" },
  "settings.state.unavailable": { ja: "確認できません", en: "Unavailable" },
  "settings.state.unconfirmed": { ja: "状態未確認", en: "Unconfirmed" },
  "settings.state.not-here": { ja: "このコンピューターでは利用不可", en: "Not available here" },
  "Processing assets need download or verification. Start preparation to continue.": {
    ja: "処理用データの取得または検証が必要です。準備を始めてください。",
    en: "Processing assets need download or verification. Start preparation to continue.",
  },
  "App processing assets need repair. Reinstall the latest version.": {
    ja: "アプリの処理用データの修復が必要です。最新版を入れ直してください。",
    en: "App processing assets need repair. Reinstall the latest version.",
  },
  "Enable Apple Intelligence in System Settings.": {
    ja: "このコンピュータの設定で、要約に使うオンデバイス言語モデルを有効にしてください。",
    en: "Turn on the on-device language model for summaries in this computer's settings.",
  },
  "macOS is preparing summaries. Check again later.": { ja: "システムが要約の準備をしています。しばらくしてから再確認してください。", en: "The system is preparing summaries. Check again later." },
  "This language is not supported. Check the transcription and generation languages.": {
    ja: "この言語には対応していません。文字起こしと生成の言語を確認してください。",
    en: "This language is not supported. Check the transcription and generation languages.",
  },
  "This feature requires macOS 26 or later.": { ja: "この機能には新しいバージョンのOSが必要です。", en: "This feature requires a newer version of the operating system." },
  "This feature is not supported on this Mac.": { ja: "この機能はこのコンピュータでは利用できません。", en: "This feature is not supported on this computer." },
  "Not available on this computer: on-device speech recognition here is English only. Choose English, or use your own API key or Zozovezor cloud processing for this language.": {
    ja: "このコンピューターでは利用できません。ここでのオンデバイス音声認識は英語のみです。英語を選ぶか、この言語には自分のAPIキーまたはZozovezorのクラウド処理を使ってください。",
    en: "Not available on this computer: on-device speech recognition here is English only. Choose English, or use your own API key or Zozovezor cloud processing for this language.",
  },
  "Not available on this computer. Use your own API key or Zozovezor cloud processing.": {
    ja: "このコンピューターでは利用できません。自分のAPIキーまたはZozovezorのクラウド処理を使ってください。",
    en: "Not available on this computer. Use your own API key or Zozovezor cloud processing.",
  },
  "Not available on this computer: there is no on-device language model here, so summaries are not made on the device. Transcripts are saved without one; use your own API key or Zozovezor cloud processing for summaries.": {
    ja: "このコンピューターでは利用できません。ここにはオンデバイスの言語モデルがないため、要約は端末上では作られません。文字起こしは要約なしで保存されます。要約には自分のAPIキーまたはZozovezorのクラウド処理を使ってください。",
    en: "Not available on this computer: there is no on-device language model here, so summaries are not made on the device. Transcripts are saved without one; use your own API key or Zozovezor cloud processing for summaries.",
  },
  "Could not check availability. Check again.": { ja: "利用できるか確認できませんでした。もう一度確認してください。", en: "Could not check availability. Check again." },
  "Open System Settings": { ja: "このコンピュータの設定を開く", en: "Open this computer's settings" },
  "Speech asset download progress": { ja: "音声データの取得の進み具合", en: "Speech asset download progress" },
  "Mac preparation progress": { ja: "このコンピュータの準備の進み具合", en: "Preparation progress of this computer" },
  "Downloading processing assets…": { ja: "処理用データを取得しています…", en: "Downloading processing assets…" },
  "Extracting processing assets…": { ja: "処理用データを展開しています…", en: "Extracting processing assets…" },
  "Verifying processing assets and inference…": { ja: "処理用データと推論を検証しています…", en: "Verifying processing assets and inference…" },
  "Download → Extract → Verify (may take a few minutes)": { ja: "取得 → 展開 → 検証（数分かかることがあります）", en: "Download → Extract → Verify (may take a few minutes)" },

  // Local-setup block
  "Speaker identification readiness": { ja: "話者同定の準備", en: "Speaker identification readiness" },
  "Not ready": { ja: "未準備", en: "Not ready" },
  "Not loaded": { ja: "未取得", en: "Not loaded" },
  "Updating or removing the app": { ja: "アプリの更新・撤去について", en: "Updating or removing the app" },
  "Before updating or removing the app, wait for transcription to finish, then use “Stop recording and quit agent” in recording settings. Replacing the app preserves data.": {
    ja: "アプリを更新・撤去する前に、文字起こしが終わるのを待ってから、録音の設定で「録音を停止してエージェントを終了」を使ってください。アプリを置き換えてもデータは残ります。",
    en: "Before updating or removing the app, wait for transcription to finish, then use “Stop recording and quit agent” in recording settings. Replacing the app preserves data.",
  },
};
