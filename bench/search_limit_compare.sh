#!/usr/bin/env bash
# Side by side over a library of 10,000 saved runs (bench/seed_library.py: every run's transcript
# matches): `transcript search 予算 --json --limit 20`, which reads the newest runs only until a
# match beyond the limit shows, beside `transcript list --json`, which reads every run. Each
# figure is the median of RUNS calls (default 5), files in the page cache: wall-clock seconds and
# peak resident size (/usr/bin/time).
#
#   bench/search_limit_compare.sh [build dir]      WORK=<dir> keeps the generated library between runs
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
engine=$build/engine/viduza-dazo
runs=${RUNS:-5}
require_built "$engine"
require_tools python3 /usr/bin/time
make_work_dir
export HOME=$work/home XDG_DATA_HOME=$work/home/data TZ=Asia/Tokyo
mkdir -p "$HOME"
[[ -f "$work/profile/settings.json" ]] || "$engine" config initialize --root "$work/profile" >/dev/null
[[ -d "$work/profile/data/runs" ]] || python3 "$root/bench/seed_library.py" "$work/profile/data" 10000
config=$work/profile/settings.json

search=("$engine" --config "$config" transcript search 予算 --json --limit 20)
list=("$engine" --config "$config" transcript list --json)

# Warm the page cache and check the answers.
[[ $("${search[@]}" | python3 -c 'import json,sys; v=json.load(sys.stdin); print(len(v["matches"]), v["has_more"])') == "20 True" ]] ||
  { echo "search: expected 20 matches and more" >&2; exit 1; }
[[ $("${list[@]}" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["entries"]))') == 10000 ]] ||
  { echo "list: expected 10000 entries" >&2; exit 1; }

# median <command>: "<wall seconds> <peak KiB>", each the median of the runs.
median() {
  local out=$work/time.txt
  : >"$out"
  for ((i = 0; i < runs; i++)); do /usr/bin/time -a -o "$out" -f '%e %M' "$@" >/dev/null; done
  python3 - "$out" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line[:1].isdigit()]
print("%.3f %d" % (statistics.median(float(r[0]) for r in rows), statistics.median(int(r[1]) for r in rows)))
PY
}
read -r s_wall s_kib <<<"$(median "${search[@]}")"
read -r l_wall l_kib <<<"$(median "${list[@]}")"
printf '%-52s %10s %12s\n' "10,000 runs" "wall (s)" "peak (MiB)"
printf '%-52s %10s %12.1f\n' "transcript search 予算 --json --limit 20" "$s_wall" "$(python3 -c "print($s_kib/1024)")"
printf '%-52s %10s %12.1f\n' "transcript list --json" "$l_wall" "$(python3 -c "print($l_kib/1024)")"
