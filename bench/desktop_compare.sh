#!/usr/bin/env bash
# Side by side: the desktop's `list_transcripts` end to end (the probe starts, reads its
# connection and spawns the engine) against the engine's own `transcript list --json` on the same
# 1,000 saved runs. The engine's start-up is the floor of both.
# Each figure is the lowest wall-clock time of RUNS rounds (default 5), files in the page cache.
#
#   bench/desktop_compare.sh [build dir]      WORK=<dir> keeps the generated library between runs
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
engine=$build/engine/viduza-dazo
probe=$build/desktop/bin/zozovezor-desktop-probe
runs=${RUNS:-5}
require_built "$engine" "$probe"
require_tools python3
make_work_dir

# The desktop as installed: the engine in the bundle's resources, a managed profile, a state folder.
export HOME=$work/home XDG_DATA_HOME=$work/home/data TZ=Asia/Tokyo
export VIDUZA_DAZO_RESOURCE_ROOT=$work/Resources VIDUZA_DAZO_DESKTOP_STATE_DIR=$work/state
mkdir -p "$HOME" "$VIDUZA_DAZO_RESOURCE_ROOT"
ln -sf "$engine" "$VIDUZA_DAZO_RESOURCE_ROOT/viduza-dazo"
"$probe" connection >/dev/null  # start-up makes the managed profile
profile=$XDG_DATA_HOME/zozovezor

if [[ ! -d "$profile/data/runs" ]]; then
  python3 "$root/bench/seed_library.py" "$profile/data" 1000
fi


desktop_list() { "$probe" list_transcripts; }
engine_list() { "$engine" transcript list --json --config "$profile/settings.json"; }

# Both sides agree, and the page cache is warm.
count() { python3 -c "import json,sys; v=json.load(sys.stdin); print(len(v if isinstance(v, list) else v['entries']))"; }
ours=$(desktop_list | count)
theirs=$(engine_list | count)
[[ "$ours" == 1000 && "$theirs" == 1000 ]] || { echo "expected 1000 entries: desktop $ours, engine $theirs" >&2; exit 1; }

printf '%-44s %12s %12s %8s\n' "" "desktop (s)" "engine (s)" "ratio"
d=$(best "$runs" desktop_list); e=$(best "$runs" engine_list)
printf '%-44s %12s %12s %8s\n' "list_transcripts, 1,000 runs" "$d" "$e" "$(ratio "$d" "$e")"
