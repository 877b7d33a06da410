#include "adapters/duration_estimate/duration_estimate.hpp"

namespace vd::adapters::duration_estimate {

// Speech in mono 16-bit WAV files: frames of 10 ms whose level reaches -40 dBFS are voiced;
// voiced stretches of at least 100 ms, with pauses under 100 ms bridged, are speech. Each span
// is padded by 150 ms and merged with the previous range when it starts less than 2 s after it.
const char* const kWorkerScript = R"PY(import json
import math
import sys
import wave

try:
    import audioop
except ImportError:
    audioop = None

FRAME_MS = 10
LEVEL = 32768 * 10 ** (-40 / 20)
MIN_SPEECH_MS = 100
MIN_SILENCE_MS = 100
PAD_MS = 150
MERGE_GAP_MS = 2000


def frame_levels(data, frame_bytes):
    for offset in range(0, len(data) - frame_bytes + 1, frame_bytes):
        piece = data[offset:offset + frame_bytes]
        if audioop is not None:
            yield audioop.rms(piece, 2)
        else:
            samples = memoryview(piece).cast('h')
            yield math.sqrt(sum(s * s for s in samples) / len(samples))


def speech_spans(path):
    with wave.open(path, 'rb') as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise SystemExit('audio must be mono 16-bit PCM')
        rate = w.getframerate()
        data = w.readframes(w.getnframes())
    if sys.byteorder == 'big' and audioop is not None:
        data = audioop.byteswap(data, 2)
    frame = max(1, rate * FRAME_MS // 1000)
    spans = []
    start = None
    silent = 0
    index = -1
    for index, level in enumerate(frame_levels(data, frame * 2)):
        if level >= LEVEL:
            if start is None:
                start = index
            silent = 0
        elif start is not None:
            silent += 1
            if silent * FRAME_MS >= MIN_SILENCE_MS:
                spans.append((start, index - silent + 1))
                start = None
                silent = 0
    if start is not None:
        spans.append((start, index + 1 - silent))
    out = []
    for first, end in spans:
        if (end - first) * FRAME_MS >= MIN_SPEECH_MS:
            out.append((first * frame * 1000 // rate, end * frame * 1000 // rate))
    return out


def merged(spans, duration_ms):
    ranges = []
    for start, end in spans:
        start = max(0, start - PAD_MS)
        end = min(duration_ms, end + PAD_MS)
        if ranges and start - ranges[-1][1] < MERGE_GAP_MS:
            ranges[-1][1] = max(ranges[-1][1], end)
        else:
            ranges.append([start, end])
    return ranges


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        items = json.load(f)
    results = []
    for item in items:
        duration = item['duration_ms']
        ranges = merged(speech_spans(item['path']), duration)
        if item.get('return_ranges'):
            results.append(ranges)
            continue
        estimated = sum(end - start for start, end in ranges)
        if duration < 10000 or estimated < 0.2 * duration:
            results.append({'estimated_ms': duration, 'basis': 'duration_fallback'})
        else:
            results.append({'estimated_ms': estimated, 'basis': 'speech'})
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        json.dump(results, f, separators=(',', ':'))


main()
)PY";

}  // namespace vd::adapters::duration_estimate
