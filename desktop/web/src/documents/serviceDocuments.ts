// The service documents built into the interface: every published edition, the last one current.
import { currentTermsVersion } from "../native/wire/terms";

export type DocumentId = "terms" | "privacy" | "legal";
export const documentIds: readonly DocumentId[] = ["terms", "privacy", "legal"];

export interface Edition {
  version: string;
  status: "published";
  language: "ja";
}

export const editions: readonly Edition[] = ["2026-10-23", "2026-10-28", "2026-10-31", "20261031.2", "2026-11-01", "2026-11-09", "2026-11-11", currentTermsVersion].map(
  (version) => ({ version, status: "published", language: "ja" }),
);

export const supportAddress = "support@zozovezor.app";

export function documentPath(id: DocumentId, version: string = currentTermsVersion): string {
  return `/legal/${version}/${id}/`;
}

// A link to another document's file ("privacy.md", "./legal.md#returns") points at that document in the shown edition.
export function rewriteDocumentLink(href: string, version: string = currentTermsVersion): string {
  const match = /^(?:\.\/)?(terms|privacy|legal)\.md(#.*)?$/.exec(href);
  return match ? documentPath(match[1] as DocumentId, version) + (match[2] ?? "") : href;
}

// The document a link inside the viewer points at, or null for any other link.
export function linkedDocument(href: string): DocumentId | null {
  const match = /^\/legal\/[^/]+\/(terms|privacy|legal)\/(?:#.*)?$/.exec(href);
  return match ? (match[1] as DocumentId) : null;
}

export const documentTexts: Record<DocumentId, string> = {
  terms: `# 利用規約

この利用規約は、Zozovezor（以下「本アプリ」）の利用条件を定めるものです。本アプリを利用する前に、必ずお読みください。

## 1. 本アプリの内容

本アプリは、このコンピュータのマイクと選んだアプリの音声を手元で録音し、選んだ範囲を文字起こしします。録音は、設定した保存期間が過ぎると削除されます。

## 2. 利用者の責任

会話を録音するときは、参加者に知らせるなど、適用される法令を守ってください。

## 3. 個人情報

個人情報の取り扱いは[プライバシーポリシー](privacy.md)に定めます。

## 4. 料金

有料の機能の料金と支払い方法は[特定商取引法に基づく表記](legal.md)に記載します。

## 5. 変更

本規約を変更するときは、アプリ内でお知らせし、改めて同意をお願いします。
`,
  privacy: `# プライバシーポリシー

## 1. 取り扱う情報

録音と文字起こしは、このコンピュータに保存されます。クラウドでの処理を選んだときは、選んだ範囲の音声を処理のために送信します。

## 2. 診断情報

同意した場合に限り、エラー、処理の状態、アプリとOSのバージョン、診断用の識別子を送信します。音声、文字起こしの本文、会話の名前、アカウント情報は送信しません。

## 3. お問い合わせ

このポリシーについては、サポート窓口までお問い合わせください。利用条件は[利用規約](terms.md)をご覧ください。
`,
  legal: `# 特定商取引法に基づく表記

## 販売事業者

Zozovezorの開発元

## 販売価格

各プランの価格はアプリ内の表示をご確認ください。

## 支払方法と時期

アプリ内の購入手続きに従います。

## 返品・キャンセル

デジタルサービスの性質上、購入後の返金は原則としてお受けしていません。利用条件は[利用規約](terms.md)をご覧ください。
`,
};
