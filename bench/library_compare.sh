#!/usr/bin/env bash
# Side by side: the conversation library's read commands against plain reads of the same files.
#   - `transcript list` over 10,000 saved runs   vs  wc -l over every metadata.json and transcript.jsonl
#   - `transcript show` of a three-hour run      vs  cat of its metadata.json and transcript.jsonl | wc -l
#   - `transcript search` over 1,000 runs x 2,000 segments  vs  grep -F -r and (when installed) rg -F over the
#     same transcript.jsonl files, each checked to find the same number of matching segments
# Each figure is the lowest wall-clock time of RUNS rounds (default 5), files in the page cache.
#
#   bench/library_compare.sh [build dir]      WORK=<dir> keeps the generated libraries between runs
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
engine=$build/engine/viduza-dazo
runs=${RUNS:-5}
require_built "$engine"
require_tools python3
make_work_dir

export HOME=$work/home XDG_DATA_HOME=$work/home/data TZ=Asia/Tokyo
mkdir -p "$HOME"
for lib in list show search; do
  [[ -f "$work/$lib/settings.json" ]] || "$engine" config initialize --root "$work/$lib" >/dev/null
done

# Writes the run folders: python3 generate.py <runs root> <runs> <segments per run> <marker every n segments or 0>
cat >"$work/generate.py" <<'PY'
import json, os, sys
root, runs, per_run, marker_every = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
sentences = [
    "今日は来期の予算について確認したいと思います。",
    "まず営業部から売上の見通しを説明してもらえますか。",
    "The Q3 forecast looks about twelve percent higher than last year.",
    "API v2 のリリースは Friday に予定しています。",
    "ただ、新製品の発売が一か月ほど遅れる可能性があります。",
    "Can we move the design review to next Tuesday afternoon?",
    "正直に言うと、テストの工程がかなり厳しい状況です。",
    "I will send the updated slides to everyone after this call.",
]
speakers = ["alice", "bob", "UNKNOWN_1", "UNKNOWN_2"]
base = 1735700000000
os.makedirs(os.path.join(root, "runs"), exist_ok=True)
os.makedirs(os.path.join(root, "speakers"), exist_ok=True)
with open(os.path.join(root, "speakers", "names.json"), "w") as f:
    json.dump({"speakers": {"alice": {"display_name": "Alice Tanaka"}, "bob": {"display_name": "Bob"}}}, f)
k = 0
for r in range(runs):
    start = base + r * 3_600_000
    run_id = "2025%04dT100000_000+0900-%d-1" % (r % 10000, r)
    d = os.path.join(root, "runs", run_id)
    os.makedirs(os.path.join(d, "sources", "microphone"), exist_ok=True)
    with open(os.path.join(d, "sources", "microphone", "source.json"), "w") as f:
        f.write('"microphone"')
    length = per_run * 4000
    meta = {"mode": "mixed", "title": "Meeting %d" % r, "summary": "予算と日程を確認した。",
            "outline": [{"start_ms": 0, "heading": "予算"}], "started_at_unix_ms": start,
            "source_settings": [{"source": "microphone", "recording_duration_ms": length,
                                 "transcription_model": "whisper-1", "transcription_language": "ja"}],
            "source_outcomes": [{"source": "microphone", "started_at_unix_ms": start, "status": "completed"}]}
    with open(os.path.join(d, "metadata.json"), "w") as f:
        json.dump(meta, f, ensure_ascii=False, indent=2)
    lines = []
    for i in range(per_run):
        k += 1
        text = sentences[k % len(sentences)]
        if marker_every and k % marker_every == 0:
            text = "ZQX-Marker " + text
        lines.append(json.dumps({"source": "microphone", "speaker_id": speakers[k % 4],
                                 "start_ms": start + i * 4000, "end_ms": start + i * 4000 + 3500,
                                 "text": text}, ensure_ascii=False, separators=(",", ":")))
    with open(os.path.join(d, "transcript.jsonl"), "w") as f:
        f.write("\n".join(lines) + "\n")
PY

[[ -d "$work/list/data/runs" ]] || python3 "$work/generate.py" "$work/list/data" 10000 120 0
[[ -d "$work/show/data/runs" ]] || python3 "$work/generate.py" "$work/show/data" 1 2700 0
[[ -d "$work/search/data/runs" ]] || python3 "$work/generate.py" "$work/search/data" 1000 2000 99991


list_files() { find "$work/list/data/runs" -name metadata.json -path '*/runs/*/metadata.json' -o -name transcript.jsonl -path '*/runs/*/transcript.jsonl' | sort; }
list_files >"$work/list.files"
# Reading every file and counting its lines, as the listing must: wc reads each file itself.
raw_list() { xargs -a "$work/list.files" wc -l; }
show_id=$(ls "$work/show/data/runs")
raw_show() { cat "$work/show/data/runs/$show_id/metadata.json" "$work/show/data/runs/$show_id/transcript.jsonl" | wc -l; }
raw_search() { grep -r -F --include=transcript.jsonl -c "ZQX-Marker" "$work/search/data/runs" | awk -F: '{s+=$NF} END {print s}'; }
rg_search() { rg -F -c --no-ignore --hidden -g transcript.jsonl "ZQX-Marker" "$work/search/data/runs" | awk -F: '{s+=$NF} END {print s}'; }
have_rg=$(command -v rg >/dev/null && echo yes || true)

cfg() { echo "--config $work/$1/settings.json"; }
our_list() { "$engine" transcript list $(cfg list); }
our_show() { "$engine" transcript show "$show_id" $(cfg show); }
our_search() { "$engine" transcript search "ZQX-Marker" --limit 100000 $(cfg search); }

# Warm the page cache and check that both sides agree.
[[ $(our_list | wc -l) == 10000 ]] || { echo "list: expected 10000 lines" >&2; exit 1; }
[[ $(our_show | wc -l) == 2700 ]] || { echo "show: expected 2700 lines" >&2; exit 1; }
ours=$(our_search | wc -l)
theirs=$(raw_search)
[[ "$ours" == "$theirs" ]] || { echo "search: $ours matches, grep -F finds $theirs" >&2; exit 1; }
if [[ -n "$have_rg" ]]; then
  rg_found=$(rg_search)
  [[ "$ours" == "$rg_found" ]] || { echo "search: $ours matches, rg -F finds $rg_found" >&2; exit 1; }
fi
raw_list >/dev/null

printf '%-44s %10s %10s %8s\n' "" "ours (s)" "raw (s)" "ratio"
l_ours=$(best "$runs" our_list); l_raw=$(best "$runs" raw_list)
printf '%-44s %10s %10s %8s\n' "transcript list, 10,000 runs" "$l_ours" "$l_raw" "$(ratio "$l_ours" "$l_raw")"
s_ours=$(best "$runs" our_show); s_raw=$(best "$runs" raw_show)
printf '%-44s %10s %10s %8s\n' "transcript show, 3 h (2,700 segments)" "$s_ours" "$s_raw" "$(ratio "$s_ours" "$s_raw")"
q_ours=$(best "$runs" our_search); q_raw=$(best "$runs" raw_search)
printf '%-44s %10s %10s %8s\n' "transcript search, 1,000 x 2,000, grep -F -r" "$q_ours" "$q_raw" "$(ratio "$q_ours" "$q_raw")"
if [[ -n "$have_rg" ]]; then
  q_rg=$(best "$runs" rg_search)
  printf '%-44s %10s %10s %8s\n' "transcript search, 1,000 x 2,000, rg -F" "$q_ours" "$q_rg" "$(ratio "$q_ours" "$q_rg")"
else
  echo "transcript search against rg -F: rg is not installed (Debian package ripgrep)"
fi
echo "($ours matching segments on every side)"
