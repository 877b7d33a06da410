// Developer connection settings (processing mode and provider API keys), held in the Account page's details.
export function DeveloperSettings(_props: { ready: boolean; managed: boolean }) {
  return null;
}
