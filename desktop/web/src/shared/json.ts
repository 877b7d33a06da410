// Equality of JSON-shaped values (what the native commands answer), member by member, stopping at the
// first difference: no text is built, so equal replies cost one walk and different ones usually less.
// A member whose value is undefined counts as absent, as in JSON text; the order of members is ignored.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    if (a.length !== other.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], other[i])) return false;
    return true;
  }
  return sameMembers(a as Record<string, unknown>, b as Record<string, unknown>, null);
}

// The same for two objects, leaving out the members named in `skip`.
export function sameMembers(a: Record<string, unknown>, b: Record<string, unknown>, skip: ReadonlySet<string> | null): boolean {
  let count = 0;
  for (const key in a) {
    if (!Object.hasOwn(a, key) || skip?.has(key)) continue;
    const value = a[key];
    if (value === undefined) continue;
    count++;
    if (!Object.hasOwn(b, key) || !sameJson(value, b[key])) return false;
  }
  for (const key in b) {
    if (!Object.hasOwn(b, key) || skip?.has(key) || b[key] === undefined) continue;
    count--;
  }
  return count === 0;
}
