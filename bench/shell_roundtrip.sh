#!/usr/bin/env bash
# The desktop shell's bridge, side by side in one run of the real program under a virtual
# display: the median of 1,000 round trips page -> native -> page of a no-op call (the shell's
# own "plugin:event|unlisten" of no listener, answered on the main thread, and the backend's
# `connection`, answered from the worker pool), beside the median of 1,000 loads of a small
# asset from the application's scheme. The page may not `fetch` (its policy allows only the
# command bridge), so the asset load is an image request, which the policy permits; each has
# its own query so that none comes from the cache. The page's clock has a 1 ms grain, so each
# figure is per call over runs of 10 calls (median of the 100 runs, and the mean).
#
#   bench/shell_roundtrip.sh [build dir]      (needs the target zozovezor-desktop-selftest)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/desktop/bin/zozovezor-desktop-selftest
engine=$build/engine/viduza-dazo
for p in "$program" "$engine"; do [[ -x "$p" ]] || { echo "not built: $p" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/Resources" "$work/runtime"
chmod 700 "$work/runtime"
ln -s "$engine" "$work/Resources/viduza-dazo"

cat >"$work/bench.js" <<'JS'
(async () => {
  const bridge = window.__zozovezor;
  // The page's clock ticks in whole milliseconds, so calls are timed in runs of 10 one after
  // another: 100 runs make the 1,000 calls; the figure per call is the run's time / 10.
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return (s[49] + s[50]) / 2; };
  const timed = async (n, once) => {
    for (let i = 0; i < 50; i++) await once(i);  // warm-up
    const per = [];
    let total = 0;
    for (let run = 0; run < n / 10; run++) {
      const t = performance.now();
      for (let i = 0; i < 10; i++) await once(run * 10 + i);
      const ms = performance.now() - t;
      total += ms;
      per.push(ms / 10);
    }
    return { calls: n, median_ms: median(per), mean_ms: total / n, slowest_run_per_call_ms: Math.max(...per) };
  };
  const small = "/index.html";
  const load = (i) => new Promise((resolve) => {
    const img = new Image();
    img.onload = img.onerror = resolve;
    img.src = small + "?n=" + i;
  });
  const out = {
    shell_noop: await timed(1000, () => bridge.invoke("plugin:event|unlisten", { event: "x", eventId: 0 })),
    backend_connection: await timed(1000, () => bridge.invoke("connection", {})),
    asset_load_index_html: await timed(1000, load),
  };
  await bridge.invoke("plugin:test|done", { result: out });
})();
JS

env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime" \
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
  XDG_STATE_HOME="$work/home/state" VIDUZA_DAZO_RESOURCE_ROOT="$work/Resources" \
  VIDUZA_DAZO_DESKTOP_STATE_DIR="$work/state" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
  ZOZOVEZOR_TEST_SCRIPT="$work/bench.js" ZOZOVEZOR_TEST_RESULT="$work/result.json" \
  timeout 300 xvfb-run -a dbus-run-session -- "$program" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
python3 -m json.tool "$work/result.json"
