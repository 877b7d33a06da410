// The Diagnostics page's local-setup block (on-device preparation state and the Prepare dialog).
export function LocalSetupBlock(_props: { active: boolean }) {
  return null;
}
