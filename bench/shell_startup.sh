#!/usr/bin/env bash
# The desktop's start-up with a library of 1,000 saved conversations in a temporary profile, in
# the real program under a virtual display and a private session bus:
#   - start to the page's navigation (the web process is up and asks for the entry document);
#   - start to the interface's first contentful paint;
#   - start to the library in the page: the `list_transcripts` reply with all 1,000 entries;
#   - start to the first painted library entry, when this build's interface shows the library
#     (the newest title on screen), else reported as null;
# and the peak resident size (VmHWM) of the shell process and of each WebKit child process
# (web, network), read while the program still runs. Times are wall-clock milliseconds from
# just before the program is started; each figure is the median of RUNS starts (default 5).
#
#   bench/shell_startup.sh [build dir]      (needs zozovezor-desktop-selftest, viduza-dazo and
#                                             zozovezor-desktop-probe)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/desktop/bin/zozovezor-desktop-selftest
probe=$build/desktop/bin/zozovezor-desktop-probe
engine=$build/engine/viduza-dazo
runs=${RUNS:-5}
for p in "$program" "$probe" "$engine"; do [[ -x "$p" ]] || { echo "not built: $p" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/Resources" "$work/runtime"
chmod 700 "$work/runtime"
ln -s "$engine" "$work/Resources/viduza-dazo"

export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export XDG_CACHE_HOME=$work/home/cache XDG_STATE_HOME=$work/home/state XDG_RUNTIME_DIR=$work/runtime
export VIDUZA_DAZO_RESOURCE_ROOT=$work/Resources VIDUZA_DAZO_DESKTOP_STATE_DIR=$work/state
export PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=Asia/Tokyo
"$probe" connection >/dev/null  # start-up makes the managed profile
# Past the terms and the first-run setup, so that the window opens on the library.
"$probe" accept_service_terms '{"version":"2026-11-20","diagnostics":false}' >/dev/null
"$probe" save_initial_setup_state '{"answers":{"complete":true,"language":"en","retention_hours":24}}' >/dev/null

# 1,000 saved runs in the profile's library, as the engine writes them.
python3 "$root/bench/seed_library.py" "$XDG_DATA_HOME/zozovezor/data" 1000

# The page notes each moment as wall-clock milliseconds (the page's Date, the driver's clock),
# marks that it got there, and waits for a link of a second launch before it reports: in between,
# the driver reads the processes' peak sizes.
cat >"$work/bench.js" <<'JS'
(async () => {
  const bridge = window.__zozovezor;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const out = {};
  const root = document.getElementById("root");
  while (root.childElementCount === 0) await sleep(5);
  // The newest conversation's title on screen, if this interface shows the library (10 s at most),
  // watched from here on, beside the reads below: the frame that follows the change that brought it.
  const painted = new Promise((resolve) => {
    // textContent: a check that forces no layout of its own.
    const seen = () => document.body.textContent.includes("Meeting 999");
    const shown = () => requestAnimationFrame(() => resolve(Date.now()));
    if (seen()) return shown();
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      shown();
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    setTimeout(() => { observer.disconnect(); resolve(null); }, 10000);
  });
  // The interface has installed its own event entry by now; this one replaces it.
  let go = false;
  window.__zozovezorEmit = () => { go = true; };
  await bridge.invoke("plugin:event|listen", { event: "transcript-deep-link", target: { kind: "Any" }, handler: 1 });
  await frame();
  // The browser's own first contentful paint when it records one; else the frame seen here.
  const fcp = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  out.first_paint = fcp ? performance.timeOrigin + fcp.startTime : Date.now();
  out.navigation_start = performance.timeOrigin;
  const list = await bridge.invoke("list_transcripts", {}).catch((e) => ({ error: String(e) }));
  out.library_entries = Array.isArray(list) ? list.length : Array.isArray(list.entries) ? list.entries.length : list;
  out.library_data = Date.now();
  out.library_painted = await painted;
  await bridge.invoke("plugin:test|mark", { name: "painted" });
  while (!go) await sleep(10);
  await bridge.invoke("plugin:test|done", { result: out });
})();
JS

cat >"$work/driver.py" <<'PY'
import json, os, statistics, subprocess, sys, time
work, program, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def status(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return fields["Name"].strip(), int(fields.get("VmHWM", "0 kB").split()[0]) / 1024
    except OSError:
        return None, 0

def descendants(root):
    parent = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        found += kids
        todo += kids
    return found

rows = []
for n in range(runs):
    result = os.path.join(work, "result.json")
    for f in (result, result + ".painted"):
        if os.path.exists(f):
            os.remove(f)
    env = dict(os.environ, ZOZOVEZOR_TEST_SCRIPT=os.path.join(work, "bench.js"), ZOZOVEZOR_TEST_RESULT=result)
    log = open(os.path.join(work, "log"), "w")
    started = time.time() * 1000
    proc = subprocess.Popen([program], env=env, cwd=work, stdout=log, stderr=log)
    deadline = time.time() + 120
    while not os.path.exists(result + ".painted") and proc.poll() is None and time.time() < deadline:
        time.sleep(0.005)
    if not os.path.exists(result + ".painted"):
        proc.kill()
        sys.exit("the page never got there:\n" + open(os.path.join(work, "log")).read())
    sizes = {"shell": status(proc.pid)[1]}
    for pid in descendants(proc.pid):
        name, mib = status(pid)
        if name and name.startswith("WebKit"):
            key = "web" if "Web" in name[6:] else "network" if "Network" in name else name
            sizes[key] = max(sizes.get(key, 0), mib)
    subprocess.run([program, "zozovezor-prd://bench-go"], env=env, cwd=work, stdout=log, stderr=log, timeout=60)
    proc.wait(timeout=60)
    page = json.load(open(result))
    rows.append({
        "navigation_start_ms": page["navigation_start"] - started,
        "first_paint_ms": page["first_paint"] - started,
        "library_data_ms": page["library_data"] - started,
        "library_painted_ms": None if page["library_painted"] is None else page["library_painted"] - started,
        "library_entries": page["library_entries"],
        "peak_rss_mib": sizes,
    })

def median(key):
    xs = [r[key] for r in rows if r[key] is not None]
    return round(statistics.median(xs), 1) if xs else None

summary = {
    "runs": runs,
    "library_entries": rows[-1]["library_entries"],
    "start_to_page_navigation_ms": median("navigation_start_ms"),
    "start_to_first_paint_ms": median("first_paint_ms"),
    "start_to_library_data_ms": median("library_data_ms"),
    "start_to_painted_library_ms": median("library_painted_ms"),
    "peak_rss_mib_max": {k: round(max(r["peak_rss_mib"].get(k, 0) for r in rows), 1)
                         for k in sorted({k for r in rows for k in r["peak_rss_mib"]})},
}
print(json.dumps(summary, indent=2))
PY

env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
  timeout 900 xvfb-run -a dbus-run-session -- python3 "$work/driver.py" "$work" "$program" "$runs"
