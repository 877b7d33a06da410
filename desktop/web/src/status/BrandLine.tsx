// STUB (minimal stand-in until the status surfaces land; replaced at merge): the product name as the
// brand line, a window drag region.
export function BrandLine() {
  return (
    <div className="brand-line drag-region">
      <strong>Zozovezor</strong>
    </div>
  );
}
