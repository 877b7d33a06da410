import type { Texts } from "../index";

// Texts of the new-transcription dialog.
export const texts: Texts = {
  "New Transcription": { ja: "新しい文字起こし", en: "New Transcription" },
  "Input type": { ja: "入力の種類", en: "Input type" },
  "Recorded audio": { ja: "録音音声", en: "Recorded audio" },
  "Audio file": { ja: "音声ファイル", en: "Audio file" },
  "Close New Transcription": { ja: "新しい文字起こしを閉じる", en: "Close New Transcription" },
  "Select recording range": { ja: "録音範囲を選択", en: "Select recording range" },
  "Loading recorded audio sources…": { ja: "録音音源を読み込み中…", en: "Loading recorded audio sources…" },
  "Checking selected time…": { ja: "選択時間の録音状況を確認中…", en: "Checking selected time…" },
  "Checking available recordings…": { ja: "利用可能な録音を確認中…", en: "Checking available recordings…" },
  "Recording coverage": { ja: "録音の有無", en: "Recording coverage" },
  "{0} date": { ja: "{0}の日付", en: "{0} date" },
  "{0} time": { ja: "{0}の時刻", en: "{0} time" },
  "{0} date and time": { ja: "{0}の日時", en: "{0} date and time" },
  "Change end date": { ja: "終了日を変更", en: "Change end date" },
  Duration: { ja: "長さ", en: "Duration" },
  "Choose an existing recording": { ja: "既存の録音を選んでください", en: "Choose an existing recording" },
  "Choose M4A file": { ja: "M4Aファイルを選択", en: "Choose M4A file" },
  "Choosing audio file…": { ja: "音声ファイルを選択中…", en: "Choosing audio file…" },
  "AAC or Apple Lossless · entire file": { ja: "AACまたはApple Lossless · ファイル全体", en: "AAC or Apple Lossless · entire file" },
  "Recorded at": { ja: "録音日時", en: "Recorded at" },
  "The recording date and time anchors the transcript timestamps.": {
    ja: "録音日時が文字起こしの時刻の基準になります。",
    en: "The recording date and time anchors the transcript timestamps.",
  },
  "Starts at the selected time. Results appear in your conversation list.": {
    ja: "選択した時刻に開始します。結果は会話の一覧に表示されます。",
    en: "Starts at the selected time. Results appear in your conversation list.",
  },
  "Transcribes now through the end time. Results appear in your conversation list.": {
    ja: "今から終了時刻まで文字起こしします。結果は会話の一覧に表示されます。",
    en: "Transcribes now through the end time. Results appear in your conversation list.",
  },
  "Keep this Mac awake and recording until completion.": {
    ja: "完了までこのコンピュータをスリープさせず、録音を続けてください。",
    en: "Keep this computer awake and recording until completion.",
  },
  "Keep Zozovezor and selected apps running. Tasks do not resume after restart. Missing recordings cannot be recovered. Waiting tasks count toward the limit of 3.": {
    ja: "Zozovezorと選んだアプリを起動したままにしてください。再起動後は再開しません。欠けた録音は復元できません。待機中の処理も上限3件に含まれます。",
    en: "Keep Zozovezor and selected apps running. Tasks do not resume after restart. Missing recordings cannot be recovered. Waiting tasks count toward the limit of 3.",
  },
  "Processing location": { ja: "処理する場所", en: "Processing location" },
  "This Mac": { ja: "このコンピュータ", en: "This computer" },
  "Cloud processing": { ja: "クラウド処理", en: "Cloud processing" },
  "Cloud · Lite (Japanese)": { ja: "クラウド · ライト（日本語）", en: "Cloud · Lite (Japanese)" },
  "Cloud · High quality": { ja: "クラウド · 高品質", en: "Cloud · High quality" },
  "Start failure details": { ja: "開始失敗の詳細", en: "Start failure details" },
  Cancel: { ja: "キャンセル", en: "Cancel" },
  "Starting…": { ja: "開始中…", en: "Starting…" },
  "Schedule Transcription in cloud": { ja: "クラウドで文字起こしを予約", en: "Schedule Transcription in cloud" },
  "Schedule Transcription on this Mac": { ja: "このコンピュータで文字起こしを予約", en: "Schedule Transcription on this computer" },
  "Start with Lite": { ja: "ライトで開始", en: "Start with Lite" },
  "Start with High quality": { ja: "高品質で開始", en: "Start with High quality" },
  "Start Transcription in cloud": { ja: "クラウドで文字起こしを開始", en: "Start Transcription in cloud" },
  "Start Transcription on this Mac": { ja: "このコンピュータで文字起こしを開始", en: "Start Transcription on this computer" },
  "Your selected range and conditions are kept while you sign in.": {
    ja: "ログイン後も、選んだ範囲と条件は保持されます。",
    en: "Your selected range and conditions are kept while you sign in.",
  },
  "Switch to This Mac to continue without signing in.": {
    ja: "ログインせずに続けるには、「このコンピュータ」に切り替えてください。",
    en: "Switch to This computer to continue without signing in.",
  },
  "Cannot start transcription": { ja: "文字起こしを開始できません", en: "Cannot start transcription" },
  "Retry recorder status": { ja: "録音状態を再確認", en: "Retry recorder status" },
  "Retry settings": { ja: "設定を再読み込み", en: "Retry settings" },
  "Retry audio sources": { ja: "音源を再確認", en: "Retry audio sources" },
  "Retry recording availability": { ja: "録音の有無を再確認", en: "Retry recording availability" },
  "Recording availability could not be read. Try again.": { ja: "録音の有無を読み取れませんでした。もう一度お試しください。", en: "Recording availability could not be read. Try again." },
  "Loading recording overview…": { ja: "録音の概要を読み込み中…", en: "Loading recording overview…" },
  "Loading waveforms…": { ja: "波形を読み込み中…", en: "Loading waveforms…" },
  "Recording overview": { ja: "録音の概要", en: "Recording overview" },
  "The overview could not be loaded. You can still edit times manually.": {
    ja: "概要を読み込めませんでした。時刻は手動で編集できます。",
    en: "The overview could not be loaded. You can still edit times manually.",
  },
  "Retry recording overview": { ja: "録音の概要を再読み込み", en: "Retry recording overview" },
  "Could not load recorded audio. Check Recording settings.": {
    ja: "録音音声を確認できませんでした。録音の設定を確認してください。",
    en: "Could not load recorded audio. Check Recording settings.",
  },
  "The previous settings were not recorded. This form uses the current settings.": {
    ja: "前回の条件の記録がないため、現在の設定を使用しています。",
    en: "The previous settings were not recorded. This form uses the current settings.",
  },
  "Provisional · check the end time before starting": {
    ja: "暫定候補です。開始前に終了時刻を確認してください",
    en: "Provisional · check the end time before starting",
  },
  "From calendar: {0}": { ja: "カレンダーから: {0}", en: "From calendar: {0}" },
  "Starting transcription…": { ja: "文字起こしを開始中…", en: "Starting transcription…" },
  // Start blockers.
  "Echo reduction needs a reference application.": {
    ja: "回り込みを除去するには、会議に使ったアプリを選んでください。",
    en: "Echo reduction needs a reference application.",
  },
  "Settings could not be loaded. Retry without closing this dialog.": {
    ja: "設定を読み込めませんでした。この画面で再試行できます。",
    en: "Settings could not be loaded. Retry without closing this dialog.",
  },
  "Loading transcription settings…": { ja: "文字起こしの設定を読み込み中…", en: "Loading transcription settings…" },
  "Lite needs hosted cloud access and Japanese or automatic recognition. Choose High quality to continue.": {
    ja: "ライトはZozovezorクラウドで認識言語が日本語または自動のときに利用できます。高品質に切り替えて開始できます。",
    en: "Lite needs hosted cloud access and Japanese or automatic recognition. Choose High quality to continue.",
  },
  "Choose an audio file to start transcription.": { ja: "文字起こしする音声ファイルを選んでください。", en: "Choose an audio file to start transcription." },
  "Enter the recording date and time.": { ja: "音声を録音した日時を入力してください。", en: "Enter the recording date and time." },
  "Choose a conversation type before starting.": { ja: "会話の種類を選んでください。", en: "Choose a conversation type before starting." },
  "Select at least one audio source.": { ja: "文字起こしに含める音源を1つ以上選んでください。", en: "Select at least one audio source." },
  "Enter a start time and an end time after it.": {
    ja: "開始日時と、それより後の終了日時を入力してください。",
    en: "Enter a start time and an end time after it.",
  },
  "Production recordings (read-only). Select a saved time range. Audio is copied to the verification environment before processing.": {
    ja: "本番録音を参照（読み取り専用）。保存済みの時間帯を選択してください。 音声を検証環境へコピーしてから実行します。",
    en: "Production recordings (read-only). Select a saved time range. Audio is copied to the verification environment before processing.",
  },
  "Select a range of {0} minutes or less.": { ja: "{0}分以内の範囲を選んでください。", en: "Select a range of {0} minutes or less." },
  "Release the handle to confirm the time range.": {
    ja: "ドラッグを終了すると、選択時間の録音状況を確認します。",
    en: "Release the handle to confirm the time range.",
  },
  "Recording availability could not be checked. Retry beside the recording range.": {
    ja: "録音の有無を確認できませんでした。範囲の近くで再試行してください。",
    en: "Recording availability could not be checked. Retry beside the recording range.",
  },
  "Wait for the recording availability check to finish.": {
    ja: "選択時間の録音状況を確認しています。完了までお待ちください。",
    en: "Wait for the recording availability check to finish.",
  },
  "Could not check recording. Check Recording settings and try again.": {
    ja: "録音状態を確認できません。「録音」設定を確認してください。",
    en: "Could not check recording. Check Recording settings and try again.",
  },
  "Checking recorder…": { ja: "録音状態を確認中…", en: "Checking recorder…" },
  "Waiting for the end of the recording to be saved. The selected time range will stay unchanged.": {
    ja: "録音の末尾の保存を待っています。選択した時間範囲は変わりません。",
    en: "Waiting for the end of the recording to be saved. The selected time range will stay unchanged.",
  },
  "Select a time range containing only saved audio.": {
    ja: "未保存・削除済みの音声を含むため、保存済みの時間帯に範囲を変更してください。",
    en: "Select a time range containing only saved audio.",
  },
  "Enable the selected sources in Recording settings and start recording.": {
    ja: "「録音」設定で選択した音源を有効にし、録音を開始してください。",
    en: "Enable the selected sources in Recording settings and start recording.",
  },
  "{0}": { ja: "{0}", en: "{0}" },
  // Coverage notices.
  "Some reference audio is missing. Microphone audio in those intervals will be transcribed without echo reduction.": {
    ja: "参照するアプリの録音に欠損があります。その区間のマイク音声は、回り込みを除去せずに文字起こしします。",
    en: "Some reference audio is missing. Microphone audio in those intervals will be transcribed without echo reduction.",
  },
  "Some audio is unavailable. Gaps will be skipped.": { ja: "一部の音声を利用できません。欠落区間はスキップします。", en: "Some audio is unavailable. Gaps will be skipped." },
  "No recordings in the selected sources and time range. You can still start transcription.": {
    ja: "選択した音源・期間に録音がありません。文字起こしは開始できます。",
    en: "No recordings in the selected sources and time range. You can still start transcription.",
  },
  // Start failures.
  "This candidate already has a transcription running for an overlapping time range. Choose a different range or wait for it to finish.": {
    ja: "この候補の重なる時間帯を文字起こし中です。時間範囲を変更するか、処理の完了を待ってください。",
    en: "This candidate already has a transcription running for an overlapping time range. Choose a different range or wait for it to finish.",
  },
  "This candidate is no longer available. Close this dialog and choose another candidate or create manually.": {
    ja: "この候補は利用できなくなりました。閉じて別の候補を選ぶか、時間を指定して作成してください。",
    en: "This candidate is no longer available. Close this dialog and choose another candidate or create manually.",
  },
  "Calendar sync needs attention. Refresh it in Settings, then try again.": {
    ja: "カレンダーの同期を確認してください。設定から更新して、もう一度お試しください。",
    en: "Calendar sync needs attention. Refresh it in Settings, then try again.",
  },
  "Echo reduction is unavailable. Update the app audio runtime and try again.": {
    ja: "回り込み除去を利用できません。音声処理機能を含む最新版のアプリへ更新してください。",
    en: "Echo reduction is unavailable. Update the app audio runtime and try again.",
  },
  "Reference audio is missing. Choose a range with both microphone and meeting audio.": {
    ja: "比較するアプリ音声がありません。マイクと会議アプリの録音がそろった範囲を選択してください。",
    en: "Reference audio is missing. Choose a range with both microphone and meeting audio.",
  },
  "No audio is available in this range. Select another range.": {
    ja: "この範囲に利用できる音声がありません。別の範囲を選んでください。",
    en: "No audio is available in this range. Select another range.",
  },
  "The selected range is too long. Select a shorter range.": {
    ja: "選択した範囲が上限を超えています。範囲を短くしてください。",
    en: "The selected range is too long. Select a shorter range.",
  },
  "Another operation is in progress. Wait for it to finish and try again.": {
    ja: "別の処理が進行中です。完了を待ってから、もう一度お試しください。",
    en: "Another operation is in progress. Wait for it to finish and try again.",
  },
  "Could not start transcription. Review the conditions and try again.": {
    ja: "文字起こしを開始できませんでした。条件を確認して、もう一度お試しください。",
    en: "Could not start transcription. Review the conditions and try again.",
  },
  // Processing location and cloud mode.
  "Cloud transcription mode": { ja: "クラウドの文字起こしモード", en: "Cloud transcription mode" },
  "High quality": { ja: "高品質", en: "High quality" },
  "Lite (Japanese)": { ja: "ライト（日本語）", en: "Lite (Japanese)" },
  "Checking processing connection…": { ja: "処理の接続方式を確認中…", en: "Checking processing connection…" },
  "Could not check connection details.": { ja: "接続方式を確認できませんでした。", en: "Could not check connection details." },
  "Audio or text is sent directly to your configured external services.": {
    ja: "音声またはテキストは、設定した外部サービスへ直接送信されます。",
    en: "Audio or text is sent directly to your configured external services.",
  },
  "Audio and text are sent to Zozovezor cloud.": { ja: "音声とテキストはZozovezorクラウドへ送信されます。", en: "Audio and text are sent to Zozovezor cloud." },
  "Audio and text are sent to external services. Connection details are unavailable.": {
    ja: "音声とテキストは外部サービスへ送信されます。接続の詳細は確認できません。",
    en: "Audio and text are sent to external services. Connection details are unavailable.",
  },
  "Opening account…": { ja: "アカウントを開いています…", en: "Opening account…" },
  // Presets.
  Preset: { ja: "プリセット", en: "Preset" },
  Custom: { ja: "カスタム", en: "Custom" },
  "Saved presets": { ja: "保存済みプリセット", en: "Saved presets" },
  "Modified · not saved": { ja: "変更あり · 未保存", en: "Modified · not saved" },
  "Save as new preset": { ja: "新しいプリセットとして保存", en: "Save as new preset" },
  "Preset name": { ja: "プリセット名", en: "Preset name" },
  Save: { ja: "保存", en: "Save" },
  "Saving preset…": { ja: "プリセットを保存中…", en: "Saving preset…" },
  "Update selected preset": { ja: "選択中のプリセットを更新", en: "Update selected preset" },
  "Processing runs {0}.": { ja: "処理場所：{0}", en: "Processing runs {0}." },
  "processing.place.local": { ja: "このコンピュータ", en: "on this computer" },
  "processing.place.cloud": { ja: "クラウド", en: "in the cloud" },
  "processing.place.mixed": { ja: "このコンピュータとクラウド", en: "partly on this computer, partly in the cloud" },
};
