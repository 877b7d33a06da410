#!/usr/bin/env python3
# seed_library.py DATA_DIR COUNT: COUNT saved runs in a profile's library folder, as the engine
# writes them (metadata, one microphone source, 120 transcript lines each), for the benchmarks.
import json, os, sys
root, runs = sys.argv[1], int(sys.argv[2])
base = 1735700000000
for r in range(runs):
    start = base + r * 3_600_000
    d = os.path.join(root, "runs", "2025%04dT100000_000+0900-%d-1" % (r % 10000, r))
    os.makedirs(os.path.join(d, "sources", "microphone"), exist_ok=True)
    with open(os.path.join(d, "sources", "microphone", "source.json"), "w") as f:
        f.write('"microphone"')
    meta = {"mode": "mixed", "title": "Meeting %d" % r, "summary": "予算と日程を確認した。",
            "outline": [{"start_ms": 0, "heading": "予算"}], "started_at_unix_ms": start,
            "source_settings": [{"source": "microphone", "recording_duration_ms": 480000,
                                 "transcription_model": "whisper-1", "transcription_language": "ja"}],
            "source_outcomes": [{"source": "microphone", "started_at_unix_ms": start, "status": "completed"}]}
    with open(os.path.join(d, "metadata.json"), "w") as f:
        json.dump(meta, f, ensure_ascii=False, indent=2)
    with open(os.path.join(d, "transcript.jsonl"), "w") as f:
        for i in range(120):
            f.write(json.dumps({"source": "microphone", "speaker_id": "alice", "start_ms": start + i * 4000,
                                "end_ms": start + i * 4000 + 3500, "text": "今日は予算を確認します。"},
                               ensure_ascii=False) + "\n")
