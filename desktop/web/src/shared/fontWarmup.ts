// The first text laid out in a font at a size and weight asks the system for that font (a round trip to
// the browser's font service each, 1-4 ms), and the first window's layout would make some twenty of them
// in one task. These are the faces of the start page, laid out one at a time off screen, each in a task of
// its own, so that the first real layout finds them ready.
const system = "var(--font-system)";
const mono = "var(--font-mono)";
// [family, size in px, weight].
type Face = [string, number, number];
const faces: Face[] = [
  [system, 14, 400], [system, 12, 400], [system, 13, 400], [system, 16, 400],
  [system, 12, 600], [system, 14, 600], [system, 15, 600], [system, 24, 600],
  [system, 12, 650], [system, 15, 650],
  [system, 14, 700], [system, 15, 700], [system, 16, 700], [system, 24, 700], [system, 28, 700],
  [mono, 12, 400],
];
// Latin and Japanese text: the Japanese glyphs come from a fallback font, looked up per face as well.
const sample = "Ag 0:09 日本語";
// The very first text laid out also sets up the font machinery, and the first Japanese text the
// fallback's: the first face takes the two halves of its sample in tasks of their own.
const firstSamples = ["Ag 0:09", "日本語"];

export async function warmUpFonts(nextTask: () => Promise<void>): Promise<void> {
  // The web font is fetched now, not when the first monospaced text is laid out.
  void document.fonts?.load(`12px "Geist Mono"`).catch(() => undefined);
  const probe = document.createElement("div");
  probe.setAttribute("aria-hidden", "true");
  probe.style.cssText = "position:fixed;left:-10000px;top:0;visibility:hidden;contain:strict;width:1px;height:1px;overflow:hidden;white-space:nowrap";
  document.body.append(probe);
  try {
    for (const [n, [family, size, weight]] of faces.entries()) {
      for (const text of n === 0 ? firstSamples : [sample]) {
        await nextTask();
        const face = document.createElement("span");
        face.style.font = `${weight} ${size}px ${family}`;
        face.textContent = text;
        probe.append(face);
        // Reading the width lays the text out now.
        void probe.scrollWidth;
      }
    }
    // A button's own font, where a style does not give it the page's.
    await nextTask();
    const button = document.createElement("button");
    button.tabIndex = -1;
    button.textContent = sample;
    probe.append(button);
    void probe.scrollWidth;
  } finally {
    probe.remove();
  }
}
