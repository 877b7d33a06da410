import type { Texts } from "../index";

export const texts: Texts = {
  "How Zozovezor works": { ja: "Zozovezorの使い方", en: "How Zozovezor works" },
  Record: { ja: "残す", en: "Record" },
  Select: { ja: "選ぶ", en: "Select" },
  Transcribe: { ja: "文字にする", en: "Transcribe" },
  "Keep a recording of your conversation": { ja: "会話を録音して残します", en: "Keep a recording of your conversation" },
  "Choose a section later": { ja: "あとから範囲を選びます", en: "Choose a section later" },
  "Transcribe just what you need": { ja: "必要なところだけ文字にします", en: "Transcribe just what you need" },
  "Before you begin": { ja: "利用を始める前に", en: "Before you begin" },
  "Help improve Zozovezor (optional)": { ja: "Zozovezorの改善に協力する（任意）", en: "Help improve Zozovezor (optional)" },
  Included: { ja: "送信するもの", en: "Included" },
  Excluded: { ja: "送信しないもの", en: "Excluded" },
  "Errors, processing status, app and OS versions, and diagnostic identifiers": {
    ja: "エラー、処理の状態、アプリとOSのバージョン、診断用の識別子",
    en: "Errors, processing status, app and OS versions, and diagnostic identifiers",
  },
  "Audio, transcript text, conversation names, and account information": {
    ja: "音声、文字起こしの本文、会話の名前、アカウント情報",
    en: "Audio, transcript text, conversation names, and account information",
  },
  "You can change this in Settings at any time.": { ja: "設定からいつでも変更できます。", en: "You can change this in Settings at any time." },
  "You can open these documents in Settings at any time.": { ja: "これらの文書は設定からいつでも開けます。", en: "You can open these documents in Settings at any time." },
  "Agree and continue": { ja: "同意して続ける", en: "Agree and continue" },
  "Your selections are saved on this screen. Select Agree and continue to try again.": {
    ja: "選択は保持しています。もう一度「同意して続ける」を押してください。",
    en: "Your selections are saved on this screen. Select Agree and continue to try again.",
  },
  // Service documents
  "Terms of Service (Japanese)": { ja: "利用規約", en: "Terms of Service (Japanese)" },
  "Privacy Policy (Japanese)": { ja: "プライバシーポリシー", en: "Privacy Policy (Japanese)" },
  "Commercial disclosures (Japanese)": { ja: "特定商取引法に基づく表記", en: "Commercial disclosures (Japanese)" },
  "Service documents and contact": { ja: "利用条件とお問い合わせ", en: "Service documents and contact" },
  "Service documents": { ja: "サービスの文書", en: "Service documents" },
  Support: { ja: "サポート", en: "Support" },
  "Contact us": { ja: "お問い合わせ", en: "Contact us" },
  "Could not open the link. Try again.": { ja: "リンクを開けませんでした。もう一度お試しください。", en: "Could not open the link. Try again." },
};
