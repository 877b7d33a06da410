"""The local diarizer's rules, each on its own: a table of cases per rule, on small made-up
inputs (cepstra, pitch frames, energies, spectra of made-up vowels), so that a case that goes
wrong says which rule did it. The recordings the rules serve are tested end to end by the
worker's table of real recordings and by scripts/diarizer-sweep.py.

Run as `python3 -B community_diarizer_rules_test.py` with VD_SPEAKER_WORKERS naming the folder
of the workers (the checkout's workers/speaker).
"""
import itertools
import os
import sys
import unittest

sys.path.insert(0, os.environ.get("VD_SPEAKER_WORKERS",
                                  os.path.join(os.path.dirname(__file__), "..", "..", "..", "workers", "speaker")))
import numpy as np  # noqa: E402

import community_diarizer as cd  # noqa: E402

RNG = np.random.default_rng(7)


class FakeTracts:
    """Finds two clusters two voices when one holds a window of `a` and the other one of `b`, and
    their frames alike (a divergence of `alike_reads`, below zero unless told; scaled back as
    one voice moved whole, `unscaled` where given) when one holds a window of `alike[0]` and
    the other one of `alike[1]`."""
    frames_bar = cd.FRAMES_APART

    def __init__(self, a=(), b=(), rule="frames", alike=((), ()), alike_reads=-0.2, unscaled=None):
        self.a, self.b, self.rule, self.asked = set(a), set(b), rule, []
        self.alike = set(alike[0]), set(alike[1])
        self.alike_reads, self.unscaled = alike_reads, unscaled

    def _alike(self, members_a, members_b):
        x, y = set(members_a), set(members_b)
        first, second = self.alike
        return bool((x & first and y & second) or (x & second and y & first))

    def divergence(self, members_a, members_b):
        if not self._alike(members_a, members_b):
            return 0.1
        return self.alike_reads if self.unscaled is None else self.unscaled

    def moved_divergence(self, members_a, members_b, rise):
        return self.alike_reads if self._alike(members_a, members_b) else 0.1

    def apart(self, members_a, members_b, match_frames=True, match_formants=True, step=0.0, frames_margin=0.0,
              one_way=cd.ONE_WAY, formant_frames=cd.WARP_MIN_FRAMES, stretch_frames=0):
        self.asked.append((sorted(members_a), sorted(members_b), match_frames, match_formants, formant_frames,
                           stretch_frames))
        x, y = set(members_a), set(members_b)
        split = (x & self.a and y & self.b) or (x & self.b and y & self.a)
        if split and ((self.rule == "frames" and match_frames) or (self.rule == "formants" and match_formants)):
            return self.rule, 0.5
        return None


class DivergenceTracts:
    """Frames that diverge by `divergence` between any two clusters, judged against the bar the
    rule asks for: "frames" where that clears it."""

    def __init__(self, divergence):
        self.divergence_read = divergence

    def apart(self, members_a, members_b, match_frames=True, match_formants=True, step=0.0, frames_margin=0.0,
              one_way=cd.ONE_WAY, formant_frames=cd.WARP_MIN_FRAMES, stretch_frames=0):
        if match_frames and self.divergence_read > cd.FRAMES_APART + frames_margin:
            return "frames", self.divergence_read
        return None


class AloneTracts(FakeTracts):
    """Finds the windows `alone`, as a cluster of their own and nothing more, another voice than
    any cluster that holds a window of `other`: a short turn's frames tell, the same turn within
    a larger cluster no longer does."""

    def __init__(self, alone, other):
        super().__init__()
        self.alone, self.other = sorted(alone), set(other)

    def apart(self, members_a, members_b, match_frames=True, match_formants=True, step=0.0, frames_margin=0.0,
              one_way=cd.ONE_WAY, formant_frames=cd.WARP_MIN_FRAMES, stretch_frames=0):
        for x, y in ((members_a, members_b), (members_b, members_a)):
            if sorted(x) == self.alone and set(y) & self.other:
                return "frames", 0.5
        return None


class FramesTracts:
    """The real frame rule on made-up frames: window k holds the frames `frames[k]` (every frame
    outside the others' neighbourhood)."""

    def __init__(self, frames):
        self.frames = frames

    def apart(self, members_a, members_b, match_frames=True, match_formants=True, step=0.0, frames_margin=0.0,
              one_way=cd.ONE_WAY, formant_frames=cd.WARP_MIN_FRAMES, stretch_frames=0):
        if not match_frames:
            return None
        (a, a_times), (b, b_times) = [
            (np.concatenate([self.frames[m] for m in members]),
             np.concatenate([1000 * cd.NEAR_FRAMES * m + 2 * cd.NEAR_FRAMES * np.arange(len(self.frames[m]))
                             for m in members])) for members in (members_a, members_b)]
        found, _, measure = cd.frames_apart(a, a_times, b, b_times, cd.FRAMES_APART + frames_margin, one_way)
        return ("frames", measure) if found else None


def windows_of(voices, pitches, speech=150, follows=None, copies=None):
    """A `Windows` whose window k has mean cepstra along `voices[k]` (unit vectors, centred and
    scaled as the worker's), `speech` frames (or `speech[k]`) and the pitch frames `pitches[k]`."""
    n = len(voices)
    counts = np.broadcast_to(np.asarray(speech, dtype=float), (n,)).copy()
    sums = np.array([(np.asarray(v, dtype=float) * cd.SCALE + cd.CENTER) * c for v, c in zip(voices, counts)])
    follows = follows if follows is not None else [False] * n
    copies = copies if copies is not None else np.zeros((n, n), dtype=bool)
    return cd.Windows(sums, counts, [np.asarray(p, dtype=float) for p in pitches], follows, copies)


def axis(k, size=cd.N_CEPS):
    v = np.zeros(size)
    v[k] = 1.0
    return v


class CopiesRule(unittest.TestCase):
    def test_a_window_that_repeats_an_earlier_member_counts_once(self):
        copies = np.zeros((4, 4), dtype=bool)
        copies[2, 0] = copies[3, 1] = True  # 2 repeats 0, 3 repeats 1
        cases = [([0, 1, 2, 3], [0, 1]), ([2, 3], [2, 3]), ([3, 0, 2], [0, 3]), ([1], [1])]
        for members, expected in cases:
            with self.subTest(members=members):
                self.assertEqual([int(m) for m in cd.originals(members, copies)], expected)



class HeardAgainRule(unittest.TestCase):
    def test_a_stretch_heard_again_points_to_its_first_hearing(self):
        # Windows 0 and 1 are two voices; 2 replays 0 and 3 replays 2 (so 0); 4 holds 0's sounds
        # at another pitch, and 5 another voice's: neither is heard again.
        rng = np.random.default_rng(3)
        sounds = [rng.normal(size=(60, cd.N_CEPS)) * cd.SCALE + cd.CENTER for _ in range(3)]
        ceps = np.concatenate([sounds[0], sounds[1], sounds[0], sounds[0] + 0.01, sounds[0], sounds[2]])
        spans = [(60 * k, 60 * k + 60) for k in range(6)]
        vectors = np.array([cd.unit(((ceps[a:b] - cd.CENTER) / cd.SCALE).mean(axis=0)) for a, b in spans])
        pitch = [0.0, 8.0, 0.0, 0.3, 3.0, 0.0]
        pitches = [np.full(60, t) for t in pitch]
        first = cd.heard_before(spans, vectors, pitches, ceps, np.ones(len(ceps), dtype=bool))
        self.assertEqual(list(first), [-1, -1, 0, 0, -1, -1])


class TurnRules(unittest.TestCase):
    def test_far_pitch_lowers_the_closeness_of_windows(self):
        vectors = np.array([axis(0), axis(0), axis(0)])
        pitches = [np.zeros(20), np.full(20, cd.FAR_PITCH + 0.5), np.zeros(5)]  # the third has too few pitch frames
        closeness = cd.window_closeness(vectors, pitches)
        self.assertAlmostEqual(closeness[0, 1], 1.0 - cd.FAR_PITCH_PENALTY)
        self.assertAlmostEqual(closeness[0, 2], 1.0)
        self.assertAlmostEqual(closeness[0, 0], 1.0)

    def test_a_window_stays_in_its_turn_while_it_follows_and_is_alike(self):
        cases = [(True, cd.TURN_SAME, True), (True, cd.TURN_SAME - 0.01, False), (False, 0.99, False)]
        for follows, closeness, expected in cases:
            with self.subTest(follows=follows, closeness=closeness):
                self.assertEqual(cd.same_turn(follows, closeness), expected)

    def test_a_region_is_cut_where_its_pitch_jumps_as_between_voices(self):
        side, n = cd.CHANGE_SIDE, 4 * cd.CHANGE_SIDE
        cases = [(cd.CHANGE_PITCH + 1.0, True), (cd.CHANGE_PITCH - 1.0, False), (-(cd.CHANGE_PITCH + 3.0), True)]
        for second, cut in cases:
            with self.subTest(second=second):
                tones = np.concatenate([np.zeros(2 * side), np.full(n - 2 * side, second)])
                heard = []
                regions = cd.cut_at_voice_changes([(0, n)], tones, np.ones(n, dtype=bool),
                                                  lambda t, jump: heard.append(t))
                self.assertEqual(len(heard), int(cut))
                if cut:  # at the step, give or take the half of a side the medians still agree over
                    self.assertLessEqual(abs(heard[0] - 2 * side), side // 2)
                    self.assertEqual(regions, [(0, heard[0]), (heard[0], n)])
                else:
                    self.assertEqual(regions, [(0, n)])

    def test_unpitched_frames_do_not_cut(self):
        n = 4 * cd.CHANGE_SIDE
        tones = np.concatenate([np.zeros(n // 2), np.full(n // 2, 12.0)])
        pitched = np.zeros(n, dtype=bool)
        self.assertEqual(cd.cut_at_voice_changes([(0, n)], tones, pitched), [(0, n)])


class VoiceBarRule(unittest.TestCase):
    def test_the_bar_rises_with_the_speech_of_the_smaller(self):
        middle = (cd.SHORT_FRAMES + cd.LONG_FRAMES) / 2
        cases = [(100.0, 5000.0, cd.VOICE_SHORT), (cd.SHORT_FRAMES, 5000.0, cd.VOICE_SHORT),
                 (middle, middle, (cd.VOICE_SHORT + cd.VOICE_LONG) / 2), (5000.0, cd.LONG_FRAMES, cd.VOICE_LONG),
                 (9000.0, 9000.0, cd.VOICE_LONG)]
        for a, b, bar in cases:
            with self.subTest(a=a, b=b):
                self.assertAlmostEqual(float(cd.voice_bar(a, b)), bar)
        self.assertEqual(cd.voice_bar(100.0, np.array([100.0, 9000.0])).shape, (2,))

    def test_over_a_narrow_band_the_bar_stops_rising_early(self):
        # The short bar holds; the long one stops at NARROW_LONG, below the full band's.
        self.assertLess(cd.NARROW_LONG, cd.VOICE_LONG)
        for a, bar in ((100.0, cd.VOICE_SHORT), (cd.LONG_FRAMES, cd.NARROW_LONG), (9000.0, cd.NARROW_LONG)):
            with self.subTest(a=a):
                self.assertAlmostEqual(float(cd.voice_bar(a, 9000.0, cd.NARROW_LONG)), bar)


class PitchRules(unittest.TestCase):
    def test_pitch_bonus(self):
        short, whole = cd.APART_FRAMES - 100.0, cd.APART_FRAMES + 100.0
        cases = [(0.0, [0.5, None, 2.0, 3.0, -3.5, 4.4, 5.0, -5.0], short,
                  [cd.SAME_PITCH_BONUS, 0.0, 0.0, -cd.APART_PITCH_PENALTY, -cd.APART_PITCH_PENALTY,
                   -cd.APART_PITCH_PENALTY, -cd.FAR_PITCH_PENALTY, -cd.FAR_PITCH_PENALTY]),
                 # Whole turns a few semitones apart are not kept from one voice by their pitch.
                 (0.0, [0.5, 3.0, 4.4, 5.0], whole, [cd.SAME_PITCH_BONUS, 0.0, 0.0, -cd.FAR_PITCH_PENALTY]),
                 (None, [0.0], short, [0.0])]
        for tone, others, speech, expected in cases:
            with self.subTest(tone=tone, speech=speech):
                bonus = cd.pitch_bonus(tone, others, speech, np.full(len(others), whole))
                np.testing.assert_allclose(np.broadcast_to(bonus, (len(others),)), expected)

    def test_the_pitch_penalties_measure_from_a_one_word_answer_s_fall(self):
        # A voice's short answers fall from within its range to its floor: their median lies
        # beyond FAR_PITCH below its median (1.0), their upper quarter does not. Either way round
        # the pair reads alike; where the lower one is a whole turn, its fall is its median.
        answers = np.concatenate([np.full(22, -4.6), np.linspace(-4.5, 1.5, 18)])
        speech = [cd.NEAR_PITCH_FRAMES - 100, cd.LONG_FRAMES]
        windows = windows_of([axis(0)] * 2, [answers, np.linspace(-4.0, 6.0, 60)], speech=speech)
        fall = windows.fall([0])
        self.assertAlmostEqual(fall, float(np.percentile(answers, cd.ANSWER_UPPER)))
        self.assertEqual(windows.fall([1]), windows.pitch([1]))
        tone, other = windows.pitch([0]), windows.pitch([1])
        cases = [(tone, [other], None, None, -cd.FAR_PITCH_PENALTY), (tone, [other], fall, [other], 0.0),
                 (other, [tone], other, [fall], 0.0), (tone, [other], tone, [other], -cd.FAR_PITCH_PENALTY)]
        for mine, others, my_fall, others_fall, expected in cases:
            with self.subTest(tone=mine, fall=my_fall, others_fall=others_fall):
                whole = np.full(1, cd.APART_FRAMES)  # no penalty short of FAR_PITCH
                bonus = cd.pitch_bonus(mine, others, cd.APART_FRAMES, whole, my_fall, others_fall)
                np.testing.assert_allclose(np.broadcast_to(bonus, (1,)), [expected])

    def test_near_pitch_parts_a_short_cluster_outside_the_other_voice_s_range(self):
        flat = np.concatenate([np.linspace(-1.0, 1.0, 100)])
        lively = np.linspace(-5.0, 5.0, 100)
        wide = np.linspace(-3.0, 3.0, 100)  # 5th to 95th percentiles at -2.7 and 2.7
        octaves = np.concatenate([flat, np.full(30, 12.0)])  # misread octaves do not widen the range
        split = np.concatenate([np.full(50, -10.0), np.full(50, 10.0)])  # its median lies between the two
        cases = [  # (tone, other tone, other's frames, apart)
            (4.0, 0.0, flat, True),
            (-4.0, 0.0, flat, True),
            (cd.NEAR_PITCH - 0.1, 0.0, flat, False),
            (4.0, 0.0, lively, False),
            (4.0, 0.0, octaves, True),
            # A real voice's stressed word a little above its range is that voice; one further off
            # than RANGE_SLACK is another. Below, the median tells at once.
            (4.0, 0.0, wide, False),
            (3.0 + cd.RANGE_SLACK, 0.0, wide, True),
            (-4.0, 0.0, wide, True),
            # A median at the pitch search's limit is the search's, not a voice's pitch.
            (cd.PITCH_TOP - cd.SEARCH_MARGIN + 0.5, 16.4, flat + 16.4, False),
            (cd.PITCH_TOP - cd.SEARCH_MARGIN - 0.5, 16.4, flat + 16.4, True),
            (4.0, cd.PITCH_FLOOR + cd.SEARCH_MARGIN - 0.5, flat + cd.PITCH_FLOOR + cd.SEARCH_MARGIN - 0.5, False),
            (None, 0.0, flat, False),
            (4.0, None, flat, False),
            (4.0, 0.0, split, False),
        ]
        for tone, other, frames, apart in cases:
            with self.subTest(tone=tone, other=other, frames=len(frames)):
                self.assertEqual(cd.pitch_apart(tone, other, frames)[0], apart)

    def test_an_octave_off_is_a_misread_over_a_band_without_the_fundamental(self):
        # A woman about 10.2 semitones above 100 Hz; over a telephone's band, a phrase of hers
        # read an octave up (21.2) is her pitch misread, where at full band it stays apart.
        woman = np.linspace(9.2, 11.2, 100)
        cases = [  # (tone, the band leaves out the fundamental, apart)
            (21.2, True, False), (21.2, False, True), (-2.3, True, False), (-3.9, True, True),
            (15.5, True, True), (0.2, True, True), (10.0, True, False)]
        for tone, octaves, apart in cases:
            with self.subTest(tone=tone, octaves=octaves):
                self.assertEqual(cd.pitch_apart(tone, 10.2, woman, octaves)[0], apart)
        self.assertEqual(cd.octave_folded(-11.0), 1.0)
        self.assertEqual(cd.octave_folded(-11.0, False), -11.0)



def harmonics(rate, seconds, pitch_hz, low, top, level=0.1):
    """A steady periodic sound: every harmonic of `pitch_hz` from `low` to `top` Hz."""
    t = np.arange(int(rate * seconds)) / rate
    tones = [k * pitch_hz for k in range(1, int(top / pitch_hz) + 1) if low <= k * pitch_hz <= top]
    return level * sum(np.sin(2 * np.pi * f * t + k) for k, f in enumerate(tones)) / np.sqrt(len(tones))


class BandRule(unittest.TestCase):
    def test_the_features_span_the_band_the_audio_holds(self):
        cases = [(16000, 60, 7900, None), (16000, 300, 3400, (250, 450, 3300, 3500)),
                 (8000, 60, 3900, (60, 60, 3800, 4000))]
        for rate, low, top, expected in cases:
            with self.subTest(rate=rate, low=low, top=top):
                sound = harmonics(rate, 2.0, 123.0, low, top)
                band = cd.audio_band(cd.Spectra(sound, rate), rate)
                if expected is None:
                    self.assertEqual(band, (cd.LOW_HZ, cd.TOP_HZ))
                else:
                    self.assertTrue(expected[0] <= band[0] <= expected[1] and expected[2] <= band[1] <= expected[3],
                                    band)

    def test_the_images_of_an_8_khz_recording_resampled_are_not_its_band(self):
        # 8 kHz audio resampled to 16 kHz keeps weak images of its top just above 4 kHz.
        sound = harmonics(16000, 2.0, 123.0, 60, 3800) + harmonics(16000, 2.0, 123.0, 4100, 4400, 0.003)
        band = cd.audio_band(cd.Spectra(sound, 16000), 16000)
        self.assertTrue(3700 <= band[1] <= 4000, band)

    def test_the_centring_reads_the_same_mean_voice_over_any_band(self):
        np.testing.assert_allclose(cd.center_for((cd.LOW_HZ, cd.TOP_HZ)), cd.CENTER)
        # Over the full band read at the full band's own filters, the mean voice is CENTER again.
        np.testing.assert_allclose(cd.center_for((cd.LOW_HZ + 1e-9, cd.TOP_HZ)), cd.CENTER, atol=1e-6)
        self.assertGreater(np.linalg.norm(cd.center_for((300.0, 3400.0)) - cd.CENTER), 1.0)

    def test_both_speaker_workers_take_the_features_from_one_module(self):
        import speaker_audio
        import speaker_embedder
        for name in ("CENTER", "SCALE", "N_MELS", "cepstral_dct", "mel_filters"):
            with self.subTest(name=name):
                self.assertIs(getattr(cd, name), getattr(speaker_audio, name))
        # The embedding worker makes statistics of its own, over the same filter bank.
        for name in ("mel_filters", "read_wav"):
            with self.subTest(name=name):
                self.assertIs(getattr(speaker_embedder, name), getattr(speaker_audio, name))


class HumRule(unittest.TestCase):
    def test_a_hum_in_the_pauses_is_not_read_as_the_pitch(self):
        rate = 16000
        voice = harmonics(rate, 1.0, 170.0, 170, 1000, 0.05)
        pause = np.zeros(rate)
        clean = np.concatenate([pause, voice, pause, voice, pause])
        hum = harmonics(rate, len(clean) / rate, 100.0, 100, 300, 0.1)
        quiet = np.zeros(len(clean) // 160, dtype=bool)
        for start in (0, 200, 400):
            quiet[start + 20:start + 80] = True
        spoken = slice(120, 180)  # 170 Hz is 9.2 semitones above 100 Hz, the hum's tone
        for recording, pauses, expected in ((clean + hum, quiet, 9.2), (clean + hum, None, 0.0), (clean, quiet, 9.2)):
            with self.subTest(pauses=pauses is not None):
                tones, periodic = cd.pitch_track(recording, rate, pauses)
                self.assertAlmostEqual(float(np.median(tones[spoken])), expected, delta=0.5)

def wavering_voice(rate, seconds, pitch_hz, wavers, low, top, rng):
    """A voiced sound whose pitch glides a semitone up and down over its length and jumps by
    `wavers` semitones (a normal spread) every 10 ms: every harmonic from `low` to `top` Hz."""
    n, hop = int(rate * seconds), rate // 100
    jumps = np.repeat(rng.normal(0.0, wavers, n // hop + 1), hop)[:n]
    phase = 2 * np.pi * np.cumsum(pitch_hz * 2.0 ** ((np.sin(np.linspace(0.0, 3.0, n)) + jumps) / 12.0)) / rate
    harmonics_in = [k for k in range(1, int(top / pitch_hz) + 1) if k * pitch_hz >= low]
    return 0.1 * sum(np.sin(k * phase + k) for k in harmonics_in) / np.sqrt(len(harmonics_in))


def wavering_of(sound, rate):
    tones, _, fine, steady = cd.pitch_track(sound, rate, None, fine=True)
    windows = cd.Windows(np.zeros((1, cd.N_CEPS)), np.ones(1), [tones], [False], np.zeros((1, 1), dtype=bool),
                         wavers=cd.wavers_of([(0, len(fine))], fine, steady))
    return windows.wavering([0])


class WaveringRule(unittest.TestCase):
    def test_the_wavering_is_read_from_the_fine_pitch_over_any_band(self):
        # A whole sample of lag is 0.1 semitone at 16 kHz and 0.2 at 8 kHz, as much as the
        # wavering itself: the pitch read between samples tells a voice with a flutter from one
        # without, over the full band, a telephone's and 8 kHz alike.
        rng = np.random.default_rng(3)
        read = {}
        for rate, low, top in ((16000, 60, 3400), (16000, 300, 3400), (8000, 300, 3400)):
            for wavers in (0.05, 0.15):
                with self.subTest(rate=rate, low=low, wavers=wavers):
                    read[rate, low, wavers] = wavering_of(wavering_voice(rate, 3.0, 110.0, wavers, low, top, rng),
                                                          rate)
                    self.assertIsNotNone(read[rate, low, wavers])
        steady, flutter = [[v for (_, _, w), v in read.items() if w == wavers] for wavers in (0.05, 0.15)]
        self.assertLess(max(steady) / min(steady), 1.5)
        self.assertLess(max(flutter) / min(flutter), 1.5)
        self.assertGreater(min(flutter) / max(steady), cd.WAVER_APART)

    def test_whole_turns_whose_pitch_wavers_unlike_are_two_voices(self):
        def runs(count, size, tone=0.0):
            return np.column_stack([np.full(count, tone), np.abs(RNG.normal(size, 0.2 * size, count))])
        enough, few = cd.WAVER_RUNS + 10, cd.WAVER_RUNS - 10
        # Runs an octave off (a misread) take no part: the steady voice stays steady.
        misread = np.concatenate([runs(enough, 0.06), runs(enough - 20, 0.5, 12.0)])
        cases = [(runs(enough, 0.06), runs(enough, 0.17), "wavering"), (runs(enough, 0.06), runs(enough, 0.1), None),
                 (runs(few, 0.06), runs(enough, 0.17), None), (misread, runs(enough, 0.17), "wavering"),
                 (misread, runs(enough, 0.07), None), (None, None, None)]
        for lesser, greater, rule in cases:
            with self.subTest(lesser=None if lesser is None else len(lesser), rule=rule):
                windows = windows_of([axis(0)] * 2, [np.zeros(30)] * 2, speech=cd.LONG_FRAMES)
                windows.wavers = None if lesser is None else [lesser, greater]
                found = cd.two_voices(windows, FakeTracts(), [0], [1], False)
                self.assertEqual(found and found[0], rule)
        # Two short answers of a second, however many runs they hold, say too few words to tell
        # (a voice's answers over a telephone's band read 2.4 times the questions it asks).
        windows = windows_of([axis(0)] * 2, [np.zeros(30)] * 2, speech=[cd.NEAR_PITCH_FRAMES - 50, cd.LONG_FRAMES])
        windows.wavers = [runs(enough, 0.06), runs(enough, 0.17)]
        self.assertIsNone(cd.two_voices(windows, FakeTracts(), [0], [1], True))


class FrameRules(unittest.TestCase):
    """Frames as one voice says many sounds: points around a few centres, at times far apart."""

    @staticmethod
    def voice(centres, n=120, spread=0.3, shift=0.0, rng=RNG):
        picks = rng.integers(0, len(centres), n)
        frames = centres[picks] + shift + rng.normal(0.0, spread, (n, centres.shape[1]))
        return frames, np.arange(n) * 2 * cd.NEAR_FRAMES  # every frame outside the others' neighbourhood

    def test_frames_tell_two_voices_apart_by_how_they_match_each_other(self):
        centres = RNG.normal(0.0, 1.5, (8, cd.N_CEPS))
        a, a_times = self.voice(centres)
        same, same_times = self.voice(centres)
        other, other_times = self.voice(centres, shift=0.8)
        # The very sounds of a said again (a voice that says each sound alike every time) lie
        # closer to a than a's other frames do: below zero, "frames alike".
        echo = a + np.random.default_rng(11).normal(0.0, 0.05, a.shape)
        self.assertLess(cd.frames_apart(a, a_times, echo, a_times)[1], cd.FRAMES_ALIKE)
        cases = [(same, same_times, False), (other, other_times, True)]
        # A clear difference stays two voices over a narrow band too, where the bar lies higher.
        for bar in (cd.FRAMES_APART, cd.NARROW_FRAMES_APART):
            for b, b_times, apart in cases:
                with self.subTest(apart=apart, bar=bar):
                    found, divergence = cd.frames_apart(a, a_times, b, b_times, bar)[:2]
                    self.assertEqual(found, apart, divergence)

    def test_frames_without_neighbours_outside_their_own_stretch_tell_nothing(self):
        self.assertEqual(cd.frame_divergence(np.zeros(60), np.full(60, np.nan)), 0.0)
        frames = RNG.normal(0.0, 1.0, (60, cd.N_CEPS))
        near = np.zeros(60)  # every frame within the others' neighbourhood
        self.assertFalse(np.isfinite(cd.log_nearest(cd.own_distances(frames, near), 60)).any())

    def test_the_nearest_of_a_choice_averages_over_every_choice(self):
        rng = np.random.default_rng(3)
        for total, draws in ((7, 1), (7, 3), (8, 8), (9, 4)):
            distances = rng.uniform(0.5, 4.0, (5, total))
            distances[0, :4] = np.inf  # a row some of whose frames may not be matched
            with self.subTest(total=total, draws=draws):
                expected = []
                for row in distances:
                    logs = [np.log(min(row[list(c)])) for c in itertools.combinations(range(total), draws)
                            if np.isfinite(min(row[list(c)]))]
                    expected.append(np.mean(logs))
                np.testing.assert_allclose(cd.log_nearest(distances, draws), expected, rtol=1e-9)

    def test_the_order_of_the_larger_cluster_s_frames_decides_nothing(self):
        # A short turn against a long one, the long one's frames (with their times) in two orders:
        # which of them take part must not hang on where they lie in the recording.
        rng = np.random.default_rng(5)
        centres = rng.normal(0.0, 1.5, (8, cd.N_CEPS))
        a, a_times = self.voice(centres, n=50, rng=rng)
        b, b_times = self.voice(centres, n=300, shift=0.3, rng=rng)
        b_times = b_times + a_times[-1] + 10 * cd.NEAR_FRAMES
        shuffled = rng.permutation(len(b))
        first = cd.frames_apart(a, a_times, b, b_times)[1]
        again = cd.frames_apart(a, a_times, b[shuffled], b_times[shuffled])[1]
        self.assertAlmostEqual(first, again, places=9)

    def test_a_compact_cluster_within_a_wide_one_is_told_apart_by_the_way_back(self):
        # The frames of a wide cluster (a voice under a noise the other lacks) hold something near
        # every frame of a compact one: the way there reads about zero, the way back tells.
        rng = np.random.default_rng(5)
        centres = rng.normal(0.0, 1.5, (8, cd.N_CEPS))
        a, a_times = self.voice(centres, n=60, rng=rng)
        for spread, apart in ((0.3, False), (0.65, True)):
            with self.subTest(spread=spread):
                b, b_times = self.voice(centres, n=300, spread=spread, rng=rng)
                found, divergence, measure = cd.frames_apart(a, a_times, b, b_times + 100000)
                self.assertEqual(found, apart, (divergence, measure))
                if apart:
                    self.assertLess(divergence, cd.FRAMES_APART)


    def test_one_way_alone_tells_by_the_share_of_the_bar_asked(self):
        # The frames of a wide cluster hold something near every frame of a compact one; the
        # way back misses by about 1.4 times the bar at a spread of 0.5, by 2.3 times at 0.65.
        rng = np.random.default_rng(5)
        centres = rng.normal(0.0, 1.5, (8, cd.N_CEPS))
        a, a_times = self.voice(centres, n=60, rng=rng)
        wide = {s: self.voice(centres, n=300, spread=s, rng=rng) for s in (0.3, 0.5, 0.65)}
        cases = [(0.3, cd.STRAY_ONE_WAY, False), (0.5, cd.STRAY_ONE_WAY, True), (0.5, cd.ONE_WAY, False),
                 (0.65, cd.ONE_WAY, True)]
        for spread, one_way, apart in cases:
            with self.subTest(spread=spread, one_way=one_way):
                b, b_times = wide[spread]
                found, divergence, measure = cd.frames_apart(a, a_times, b, b_times + 100000, one_way=one_way)
                self.assertEqual(found, apart, (divergence, measure))


    def test_where_one_way_tells_it_must_match_scaled_back_too(self):
        # Window 0, a one-word answer a semitone below the voice of window 1: scaled back as that
        # voice moved whole (every scaling reads the same frames here), its few frames lie among
        # the voice's about as closely as the voice's own, on average both ways, while most of
        # the voice's find nothing near among them. Where one way alone tells (a stray that
        # misses the voice bar), that way must match scaled back too, or the frames are asked.
        rng = np.random.default_rng(5)
        centres = rng.normal(0.0, 1.5, (8, cd.N_CEPS))
        answer = self.voice(centres, n=60, rng=rng)[0]
        voice = self.voice(centres, n=300, spread=0.5, rng=rng)[0]
        tracts = cd.VocalTracts.__new__(cd.VocalTracts)
        tracts.owner = np.array([0] * len(answer) + [1] * len(voice))
        tracts.times = np.arange(len(tracts.owner)) * 2 * cd.NEAR_FRAMES
        tracts.warped = np.repeat(np.concatenate([answer, voice])[None], len(cd.WARPS), axis=0)
        tracts.plain, tracts.frames_bar = cd.WARPS.index(1.0), cd.FRAMES_APART
        for one_way, rule in ((cd.ONE_WAY, None), (cd.STRAY_ONE_WAY, "frames")):
            with self.subTest(one_way=one_way):
                found = tracts.apart([0], [1], match_formants=False, step=-1.0, one_way=one_way)
                self.assertEqual(found and found[0], rule, found)


class FakeSpectra:
    """Power spectra of made-up vowels: three formants each, every frequency scaled by `scale`, a
    little noise on top. Frame k says vowel k mod 5."""
    VOWELS = np.array([[700, 1200, 2600], [400, 2000, 2800], [300, 800, 2300], [550, 1700, 2500],
                       [450, 1000, 2400]], dtype=float)

    def __init__(self, frames, rate, scales):
        self.n_fft = 512
        self.rate = rate
        self.scales = scales
        self.frames = frames

    def power(self, rows):
        rows = np.arange(self.frames)[rows]
        freqs = np.fft.rfftfreq(self.n_fft, 1.0 / self.rate)
        out = np.empty((len(rows), len(freqs)))
        for i, r in enumerate(rows):
            formants = self.VOWELS[r % 5] * self.scales[r]
            envelope = sum(np.exp(-0.5 * ((freqs - f) / 80.0) ** 2) / (k + 1) for k, f in enumerate(formants))
            out[i] = (envelope + 1e-3) * np.exp(RNG.normal(0.0, 0.1, len(freqs)))
        return out


class SaidAnewSpectra(FakeSpectra):
    """FakeSpectra whose every frame says its vowel a little differently, its formants moved by a
    few percent, as one voice says a sound anew each time."""

    def __init__(self, frames, rate, scales, jitter=0.08):
        super().__init__(frames, rate, scales)
        self.jitter = np.exp(np.random.default_rng(5).normal(0.0, jitter, (frames, 3)))

    def power(self, rows):
        rows = np.arange(self.frames)[rows]
        freqs = np.fft.rfftfreq(self.n_fft, 1.0 / self.rate)
        out = np.empty((len(rows), len(freqs)))
        for i, r in enumerate(rows):
            formants = self.VOWELS[r % 5] * self.jitter[r] * self.scales[r]
            envelope = sum(np.exp(-0.5 * ((freqs - f) / 80.0) ** 2) / (k + 1) for k, f in enumerate(formants))
            out[i] = (envelope + 1e-3) * np.exp(np.random.default_rng(r).normal(0.0, 0.1, len(freqs)))
        return out


class FormantsRule(unittest.TestCase):
    def test_a_scaling_of_every_formant_tells_two_voices_apart(self):
        rate, half = 16000, 400
        spans = [(0, half), (half, 2 * half)]
        voiced = np.ones(2 * half, dtype=bool)
        cases = [(1.0, None), (1.06, "formants"), (0.94, "formants")]
        for scale, rule in cases:
            with self.subTest(scale=scale):
                scales = np.concatenate([np.ones(half), np.full(half, scale)])
                tracts = cd.VocalTracts(FakeSpectra(2 * half, rate, scales), rate, spans, voiced)
                found = tracts.apart([0], [1], match_frames=False)
                self.assertEqual(found and found[0], rule, found)
                self.assertIsNone(tracts.apart([0], [1], match_frames=False, match_formants=False))

    def test_a_voice_moved_whole_is_not_another_vocal_tract(self):
        # Window 1 is window 0 with every formant 6% higher and, moved whole, its pitch a semitone
        # higher (a pitch shifter, sox's pitch): scaled back as far as its pitch, it matches. With
        # its pitch where it was, or a semitone lower, the scaling is another vocal tract.
        rate, half = 16000, 400
        spans = [(0, half), (half, 2 * half)]
        scales = np.concatenate([np.ones(half), np.full(half, 1.06)])
        tracts = cd.VocalTracts(FakeSpectra(2 * half, rate, scales), rate, spans, np.ones(2 * half, dtype=bool))
        for step, rule in ((1.0, None), (0.0, "formants"), (-1.0, "formants"), (cd.MOVED_LEAST - 0.1, "formants")):
            with self.subTest(step=step):
                found = tracts.apart([1], [0], match_frames=False, step=step)
                self.assertEqual(found and found[0], rule, found)
        self.assertEqual(cd.WARPS[cd.moved_whole(1.0)], 1.06)
        self.assertIsNone(cd.moved_whole(cd.FORMANT_PITCH + 1.0))

    def test_a_turn_moved_a_few_semitones_matches_its_voice_scaled_back(self):
        # Window 1 is window 0 with every formant 3 semitones higher (a pitch shifter moves a turn
        # beyond the scalings of WARPS). Scaled back by the ratio its pitch tells, its frames match
        # window 0's; where the pitch tells of half a semitone, or the other way, or its formants
        # lie elsewhere than its pitch tells (another vocal tract), they do not.
        rate, half = 16000, 400
        spans = [(0, half), (half, 2 * half)]
        moved = 2.0 ** (3.0 / 12.0)
        cases = [(moved, 3.0, True), (moved, -3.0, False), (moved, 0.6, False), (1.0, 3.0, False),
                 (moved * 1.06, 3.0, False)]
        for scale, rise, match in cases:
            with self.subTest(scale=scale, rise=rise):
                scales = np.concatenate([np.ones(half), np.full(half, scale)])
                tracts = cd.VocalTracts(SaidAnewSpectra(2 * half, rate, scales), rate, spans,
                                        np.ones(2 * half, dtype=bool))
                divergence = tracts.moved_divergence([1], [0], rise)
                self.assertEqual(divergence < cd.MOVED_ALIKE, match, divergence)

    def test_too_little_speech_is_not_judged(self):
        rate = 16000
        spans = [(0, 40), (40, 80)]
        scales = np.concatenate([np.ones(40), np.full(40, 1.08)])
        tracts = cd.VocalTracts(FakeSpectra(80, rate, scales), rate, spans, np.ones(80, dtype=bool))
        self.assertIsNone(tracts.apart([0], [1]))

    def test_a_word_said_alone_is_too_short_for_the_clusters_formants(self):
        # Two vocal tracts 8% apart, each a word of about a second (50 formant frames): a phrase
        # within a turn is judged from WARP_MIN_FRAMES on, a cluster before a merge only from
        # FORMANT_MIN_FRAMES; a sentence of either is judged by both.
        rate = 16000
        for half, clusters in ((50 * cd.WARP_STEP, None), (cd.FORMANT_MIN_FRAMES * cd.WARP_STEP, "formants")):
            with self.subTest(formant_frames=half // cd.WARP_STEP):
                spans = [(0, half), (half, 2 * half)]
                scales = np.concatenate([np.ones(half), np.full(half, 1.08)])
                tracts = cd.VocalTracts(FakeSpectra(2 * half, rate, scales), rate, spans, np.ones(2 * half, dtype=bool))
                found = tracts.apart([0], [1], match_frames=False)
                self.assertEqual(found and found[0], "formants", found)
                found = tracts.apart([0], [1], match_frames=False, formant_frames=cd.FORMANT_MIN_FRAMES)
                self.assertEqual(found and found[0], clusters, found)

    def test_words_said_one_at_a_time_hold_too_few_sounds_each_for_the_clusters_formants(self):
        # Two vocal tracts 8% apart, each a cluster of words with pauses between them. Words of 30
        # formant frames each are matched word against word, not judged, however many there are;
        # words of 45 are judged, and so is one stretch of two overlapping windows.
        rate, pause = 16000, 30
        cases = [(30, 4, None), (45, 2, "formants")]
        for word, words, rule in cases:
            with self.subTest(word=word, words=words):
                length = word * cd.WARP_STEP
                spans = [(k * (length + pause), k * (length + pause) + length) for k in range(2 * words)]
                frames = spans[-1][1]
                voiced = np.zeros(frames, dtype=bool)
                for a, b in spans:
                    voiced[a:b] = True
                scales = np.where(np.arange(frames) < spans[words][0], 1.0, 1.08)
                tracts = cd.VocalTracts(FakeSpectra(frames, rate, scales), rate, spans, voiced)
                first, second = list(range(words)), list(range(words, 2 * words))
                self.assertEqual(tracts.stretch_frames(first), word)
                found = tracts.apart(first, second, match_frames=False, formant_frames=cd.FORMANT_MIN_FRAMES,
                                     stretch_frames=cd.FORMANT_STRETCH_FRAMES)
                self.assertEqual(found and found[0], rule, found)
                found = tracts.apart(first, second, match_frames=False, formant_frames=cd.FORMANT_MIN_FRAMES)
                self.assertEqual(found and found[0], "formants", found)
        overlapping = cd.VocalTracts(FakeSpectra(300, rate, np.ones(300)), rate, [(0, 150), (75, 225)],
                                     np.ones(300, dtype=bool))
        self.assertEqual(overlapping.stretch_frames([0, 1]), 225 // cd.WARP_STEP + 1)


class SoundChangeRule(unittest.TestCase):
    """Two voices of one pitch following each other without a pause: made-up vowels said anew
    each time (their formants moved by 3%), of one vocal tract or of two, every formant 6%
    apart, in one speech region."""
    rate, turn = 16000, 300

    def cut(self, scales, searched=True):
        n = len(scales)
        spectra = SaidAnewSpectra(n, self.rate, np.asarray(scales, dtype=float), jitter=0.03)
        heard = []
        regions, cuts = cd.cut_at_sound_changes([(0, n)], {(0, n)} if searched else set(), spectra, self.rate,
                                                np.ones(n, dtype=bool), trace=lambda t, *_: heard.append(t))
        self.assertEqual(heard, cuts)
        edges = [0] + cuts + [n]
        self.assertEqual(regions, list(zip(edges[:-1], edges[1:])))
        return cuts

    def test_a_region_is_cut_where_the_vocal_tract_changes(self):
        one, other = np.ones(self.turn), np.full(self.turn, 1.06)
        cases = [  # (scales, turn changes)
            (np.concatenate([one, other, one, other]), [1, 2, 3]),
            (np.concatenate([one, other, other, one]), [1, 3]),
            (np.concatenate([one, one, one, one]), []),
            (np.concatenate([other, other, other]), []),
        ]
        for scales, changes in cases:
            with self.subTest(changes=changes, frames=len(scales)):
                cuts = self.cut(scales)
                self.assertEqual(len(cuts), len(changes), cuts)
                for cut, change in zip(cuts, changes):  # at the change, give or take half a side
                    self.assertLessEqual(abs(cut - change * self.turn), cd.CHANGE_SIDE // 2, cuts)

    def test_only_long_regions_that_no_pitch_jump_cut_are_searched(self):
        one, other = np.ones(self.turn), np.full(self.turn, 1.06)
        self.assertEqual(self.cut(np.concatenate([one, other, one, other]), searched=False), [])
        short = cd.SOUND_REGION // 2
        self.assertEqual(self.cut(np.concatenate([np.ones(short), np.full(short - 1, 1.06)])), [])


class NoiseFloorRule(unittest.TestCase):
    @staticmethod
    def speech(n):
        """Energies of speech: loud syllables and quieter stretches, never steady."""
        return np.log(1e-2) + 2.0 * np.abs(np.sin(np.arange(n) / 7.0)) + RNG.normal(0.0, 2.0, n)

    def test_each_part_of_a_recording_has_the_floor_of_its_own_noise(self):
        n = 4 * cd.FLOOR_SPAN
        silence, hum = np.log(1e-8), np.log(1e-4)
        energy = np.full(n, silence) + RNG.normal(0.0, 0.05, n)
        energy[n // 2:] = hum + RNG.normal(0.0, 0.05, n // 2)
        floors = cd.noise_floors(energy, np.percentile(energy, 95))
        self.assertLess(abs(floors[n // 4] - silence), 0.5)
        self.assertLess(abs(floors[3 * n // 4] - hum), 0.5)
        # Just after the noise starts, its own side counts.
        self.assertLess(abs(floors[n // 2 + cd.FLOOR_STEP] - hum), 0.5)

    def test_noise_throughout_has_one_floor_and_speech_without_pauses_none(self):
        n = 3 * cd.FLOOR_SPAN
        noise = np.log(1e-4) + RNG.normal(0.0, 0.05, n)
        floors = cd.noise_floors(noise, np.percentile(noise, 95))
        self.assertEqual(len(set(floors.tolist())), 1)
        speech = self.speech(n)
        self.assertTrue(np.all(np.isneginf(cd.noise_floors(speech, np.percentile(speech, 95)))))

    def test_pauses_under_noise_that_starts_late_part_the_speech(self):
        # Half a minute: silence, then speech bursts of 2 s with 1 s pauses over a steady noise
        # 20 dB below them.
        rate_frames = 100
        energy = np.full(30 * rate_frames, np.log(1e-9))
        noise = np.log(1e-4)
        energy[8 * rate_frames:] = noise + RNG.normal(0.0, 0.05, 22 * rate_frames)
        starts = range(9 * rate_frames, 29 * rate_frames, 3 * rate_frames)
        for s in starts:
            energy[s:s + 2 * rate_frames] = noise + 4.6 + RNG.normal(0.0, 0.3, 2 * rate_frames)
        regions, _, _ = cd.speech_regions(energy)
        self.assertEqual(len(regions), len(starts))


class PhraseRule(unittest.TestCase):
    """The phrase after another in one turn, tested first against the turn before it."""

    def test_pitch_alone_does_not_part_the_phrases_of_a_turn(self):
        # Window 0 the turn so far, window 1 the next phrase; their cepstra as unlike as two
        # phrases of a second can be.
        voices = [axis(0), 0.1 * axis(0) + axis(1)]
        cases = [  # (pitch step, tracts, same voice, formants asked)
            (0.0, FakeTracts(), True, True),
            (cd.NEAR_PITCH + 1.0, FakeTracts(), True, False),
            (cd.MISREAD - 0.5, FakeTracts(), True, False),
            (cd.MISREAD + 1.0, FakeTracts(), False, None),
            (cd.BEYOND_VOICES - 0.5, FakeTracts(), False, None),
            # Further than two voices lie apart: a misread, so the frames tell, the formants not.
            (cd.BEYOND_VOICES + 3.0, FakeTracts(), True, False),
            (cd.BEYOND_VOICES + 3.0, FakeTracts([0], [1], "frames"), False, False),
            (1.0, FakeTracts([0], [1], "frames"), False, True),
            (1.0, FakeTracts([0], [1], "formants"), False, True),
            (cd.NEAR_PITCH + 1.0, FakeTracts([0], [1], "formants"), True, False),
        ]
        for step, tracts, same, formants in cases:
            with self.subTest(step=step, rule=tracts.rule, split=bool(tracts.a)):
                windows = windows_of(voices, [np.zeros(30), np.full(30, step)])
                self.assertEqual(cd.same_voice_in_turn(windows, tracts, [0], [1])[0], same)
                if formants is not None:
                    self.assertEqual(tracts.asked[-1][3:], (formants, cd.WARP_MIN_FRAMES, 0))

    def test_a_whole_turn_an_octave_off_is_a_misread_where_its_frames_are_one_tract(self):
        # A man's turn read an octave up (a 12-semitone "pitch jump" inside his turn) over a
        # telephone's band, its frames one vocal tract with his, is tested by its frames; one
        # whose frames are another tract's, a phrase too short for its frames to tell, and at
        # full band any, its pitch parts.
        voices = [axis(0), 0.1 * axis(0) + axis(1)]
        one_tract, whole = ([0], [1]), cd.APART_FRAMES
        for octaves, tracts, speech, same in ((True, FakeTracts(alike=one_tract), whole, True),
                                              (True, FakeTracts([0], [1], "frames", alike=one_tract), whole, False),
                                              (True, FakeTracts(), whole, False),
                                              (True, FakeTracts(alike=one_tract), whole / 2, False),
                                              (False, FakeTracts(alike=one_tract), whole, False)):
            with self.subTest(octaves=octaves, split=bool(tracts.a), one_tract=bool(tracts.alike[0]), speech=speech):
                windows = windows_of(voices, [np.zeros(30), np.full(30, 12.3)], speech=speech)
                windows.octaves = octaves
                self.assertEqual(cd.same_voice_in_turn(windows, tracts, [0], [1])[0], same)

    def test_over_more_speech_the_cepstra_must_clear_the_voice_bar(self):
        pitches = [np.zeros(30), np.zeros(30)]
        far = windows_of([axis(0), axis(1)], pitches, speech=cd.LONG_FRAMES)
        near = windows_of([axis(0), axis(0) + 0.2 * axis(1)], pitches, speech=cd.LONG_FRAMES)
        self.assertFalse(cd.same_voice_in_turn(far, FakeTracts(), [0], [1])[0])
        self.assertTrue(cd.same_voice_in_turn(near, FakeTracts(), [0], [1])[0])


class TwoVoicesRule(unittest.TestCase):
    def test_over_a_narrow_band_a_long_cluster_far_off_in_pitch_is_another_voice(self):
        # A woman's four answers (3 s of speech) beside a man over a telephone's band, where their
        # mean cepstra read 0.88: her pitch, further than a voice's intonation moves it and outside
        # his range, parts them. Within FAR_OFF (a man's own emphatic words lie 6.1 semitones above
        # his median), at full band, or an octave off with the frames of one tract over whole turns
        # (his pitch misread), it does not; nor where a median lies at the pitch search's floor (a
        # woman's pitch read two octaves down at 8 kHz).
        whole = cd.APART_FRAMES
        man, floor = np.linspace(3.0, 5.0, 30), np.linspace(-8.9, -8.5, 30)
        cases = [  # (her pitch, his frames, narrow, band leaves out the fundamental, her frames against his, rule)
            (16.0, man, True, False, 0.15, "pitch far off"), (-4.5, man, True, False, 0.15, "pitch far off"),
            (9.0, man, True, False, 0.15, None), (10.1, man, True, False, 0.15, None),
            (16.0, man, False, False, 0.15, None), (15.0, man, True, True, 0.15, "pitch far off"),
            (15.0, man, True, True, 0.03, None), (16.7, floor, True, False, 0.15, None)]
        for tone, his, narrow, octaves, divergence, rule in cases:
            with self.subTest(tone=tone, his=float(np.median(his)), narrow=narrow, octaves=octaves,
                              divergence=divergence):
                windows = windows_of([axis(0)] * 2, [np.full(30, tone), his], speech=whole)
                windows.narrow, windows.octaves = narrow, octaves
                found = cd.two_voices(windows, FakeTracts(alike=([0], [1]), alike_reads=divergence), [0], [1], False)
                self.assertEqual(found and found[0], rule)

    def test_an_answer_an_octave_off_keeps_its_pitch(self):
        # Over a telephone's band a woman's answers an octave above a man (11 semitones, 98 and
        # 188 Hz) stay apart by their pitch, whatever their few frames read against his (0.07 to
        # 0.09 against either of two men).
        windows = windows_of([axis(0)] * 2, [np.full(30, 11.0), np.linspace(-1.0, 1.0, 30)])
        windows.narrow = windows.octaves = True
        for divergence in (0.15, 0.03, None):
            with self.subTest(divergence=divergence):
                found = cd.two_voices(windows, FakeTracts(alike=([0], [1]), alike_reads=divergence), [0], [1], True)
                self.assertEqual(found and found[0], "near pitch")

    def test_near_pitch_speaks_only_for_a_short_cluster(self):
        windows = windows_of([axis(0)] * 2, [np.full(30, 4.0), np.linspace(-1, 1, 30)],
                             speech=[150, cd.NEAR_PITCH_FRAMES + 50])
        cases = [(True, FakeTracts(), "near pitch"), (False, FakeTracts(), None),
                 (False, FakeTracts([0], [1], "formants"), "formants"),
                 (False, FakeTracts([0], [1], "frames"), None), (True, FakeTracts([0], [1], "frames"), "near pitch")]
        for short, tracts, rule in cases:
            with self.subTest(short=short, tracts=tracts.rule if tracts.a else None):
                found = cd.two_voices(windows, tracts, [0], [1], short)
                self.assertEqual(found and found[0], rule)

    def test_near_pitch_speaks_for_an_answer_not_for_a_whole_turn(self):
        for speech, rule in ((cd.NEAR_PITCH_FRAMES - 50, "near pitch"), (cd.NEAR_PITCH_FRAMES + 50, None)):
            with self.subTest(speech=speech):
                windows = windows_of([axis(0)] * 2, [np.full(30, 4.0), np.linspace(-1, 1, 30)],
                                     speech=[speech, cd.NEAR_PITCH_FRAMES + 50])
                found = cd.two_voices(windows, FakeTracts(), [0], [1], True)
                self.assertEqual(found and found[0], rule)

    def test_against_another_answer_an_answer_is_apart_by_pitch_only_beyond_far_pitch(self):
        # A real woman's two answers beside a man, 3.3 semitones apart, are one voice's; two
        # answers further apart than FAR_PITCH, or an answer so far from a whole turn, are not.
        answer, turn = cd.NEAR_PITCH_FRAMES - 100, cd.NEAR_PITCH_FRAMES + 50
        cases = [(3.3, answer, None), (cd.FAR_PITCH + 0.5, answer, "near pitch"), (3.3, turn, "near pitch")]
        for step, other, rule in cases:
            with self.subTest(step=step, other=other):
                windows = windows_of([axis(0)] * 2, [np.full(30, step), np.linspace(-0.5, 0.5, 30)],
                                     speech=[answer, other])
                found = cd.two_voices(windows, FakeTracts(), [0], [1], True)
                self.assertEqual(found and found[0], rule)


    def test_a_one_word_answer_that_falls_from_within_the_voice_s_range_is_that_voice(self):
        # A man asks (his frames from -6 to 1 semitones, median -2.5) and answers "Seven.": the
        # word falls from -3 to -7.5, its median (-6.3) below his range, its upper quarter within
        # it. A flat answer of another voice at that median stays apart, and so does one that
        # falls from inside but spends the most of its frames below. Above his range, a word that
        # reaches into it from further than RANGE_SLACK above is another voice's as before. A
        # falling word whose cepstra miss his voice bar too (a stray of another man) is taken by
        # its median.
        voice = np.linspace(-6.0, 1.0, 100)
        falling = np.concatenate([np.linspace(-7.5, -6.4, 11), np.linspace(-6.2, -3.0, 11)])
        rising = np.concatenate([np.linspace(-0.5, 2.6, 11), np.linspace(3.0, 5.0, 11)])
        cases = [(falling, False, None), (falling, True, "near pitch"), (np.full(22, -6.3), False, "near pitch"),
                 (np.linspace(-7.5, -5.2, 22), False, "near pitch"), (rising, False, "near pitch")]
        for answer, misses_bar, rule in cases:
            with self.subTest(median=float(np.median(answer)), top=float(answer.max()), misses_bar=misses_bar):
                windows = windows_of([axis(0)] * 2, [answer, voice],
                                     speech=[cd.NEAR_PITCH_FRAMES - 100, cd.NEAR_PITCH_FRAMES + 50])
                found = cd.two_voices(windows, FakeTracts(), [0], [1], True, misses_bar=misses_bar)
                self.assertEqual(found and found[0], rule)

    def test_near_pitch_does_not_speak_where_misreads_move_the_answer_s_median(self):
        # A man (median -1.5) answers over a telephone's band: his answer falls from 5 to -3, but
        # 26 of its frames are read near the search's top (22.7) and 4 at three periods (-8.3),
        # which lifts its median to 4.0, above his range. The same median said by frames that
        # hold it, or with a few misreads only, is another voice's as before.
        voice = np.linspace(-4.5, 1.5, 100)
        falling = np.linspace(-3.0, 5.0, 30)
        misread = np.concatenate([falling, np.full(26, 22.7), np.full(4, -8.3)])
        cases = [(misread, None), (np.linspace(3.0, 5.0, 30), "near pitch"),
                 (np.concatenate([np.linspace(3.0, 5.0, 40), np.full(5, 22.7)]), "near pitch")]
        for answer, rule in cases:
            with self.subTest(median=float(np.median(answer)), frames=len(answer)):
                windows = windows_of([axis(0)] * 2, [answer, voice],
                                     speech=[cd.NEAR_PITCH_FRAMES - 100, cd.NEAR_PITCH_FRAMES + 50])
                found = cd.two_voices(windows, FakeTracts(), [0], [1], True)
                self.assertEqual(found and found[0], rule)

    def test_an_answer_at_the_other_s_own_pitch_needs_a_clearer_miss_of_its_frames(self):
        # One reader's short clip reads about 0.24 against the rest of his speech, which another
        # voice's answer at another pitch reads too.
        answer, turn = cd.NEAR_PITCH_FRAMES - 50, cd.NEAR_PITCH_FRAMES + 50
        read = cd.FRAMES_APART + cd.ANSWER_FRAMES_MARGIN / 2
        cases = [(0.5, answer, read, None), (1.5, answer, read, "frames"), (0.5, turn, read, "frames"),
                 (0.5, answer, cd.FRAMES_APART + cd.ANSWER_FRAMES_MARGIN + 0.02, "frames")]
        for step, speech, divergence, rule in cases:
            with self.subTest(step=step, speech=speech, divergence=divergence):
                windows = windows_of([axis(0)] * 2, [np.full(30, step), np.zeros(30)], speech=speech)
                found = cd.two_voices(windows, DivergenceTracts(divergence), [0], [1], True)
                self.assertEqual(found and found[0], rule)

    def test_the_formants_are_left_out_where_one_voice_s_pitch_moves_them(self):
        answer, turn = cd.NEAR_PITCH_FRAMES - 50, cd.NEAR_PITCH_FRAMES + 50
        cases = [(0.5, answer, True), (2.0, answer, False), (3.5, answer, True), (0.5, turn, True),
                 (2.0, turn, False), (3.5, turn, False), (5.0, turn, True)]
        for step, speech, asked in cases:
            with self.subTest(step=step, speech=speech):
                windows = windows_of([axis(0)] * 2, [np.full(30, step), np.zeros(30)], speech=speech)
                tracts = FakeTracts()
                cd.two_voices(windows, tracts, [0], [1], False)
                self.assertEqual(tracts.asked[-1][3], asked)
                self.assertEqual(tracts.asked[-1][4:], (cd.FORMANT_MIN_FRAMES, cd.FORMANT_STRETCH_FRAMES))


class Clustering(unittest.TestCase):
    """The passes together on windows of two made-up voices."""

    def run_cluster(self, voices, pitches, follows, adjoins, max_speakers=None, tracts=None, speech=150, **kw):
        n = len(voices)
        windows = windows_of(voices, pitches, speech=speech)
        events = []
        labels = cd.cluster(np.array([cd.unit(v) for v in voices]), windows.sums, windows.counts, windows.pitches,
                            max_speakers, follows, tracts or FakeTracts(), np.zeros((n, n), dtype=bool), adjoins,
                            lambda *event: events.append(event[:2]), **kw)
        return list(labels), events

    def test_a_turn_cut_at_a_sound_change_is_its_own_and_its_pitch_adds_nothing(self):
        # Windows 2-3 follow 0-1 at the same pitch; their cepstra clear the voice bar only with the
        # pitch bonus. After a pause the bonus joins them, and as the next phrase the phrase rule
        # does (it finds nothing apart). Cut at a sound change, they are a turn of their own, and
        # the pitch, which no jump parted, adds nothing.
        a, b = axis(0), 0.35 * axis(0) + np.sqrt(1.0 - 0.35 ** 2) * axis(1)
        voices, pitches, follows = [a, a, b, b], [np.zeros(30)] * 4, [False, True, False, True]
        cases = [  # (adjoins, sound change at window 2, labels, the phrase rule asked)
            ([False, False, True, False], True, [0, 0, 1, 1], False),
            ([False, False, False, False], False, [0, 0, 0, 0], False),
            ([False, False, True, False], False, [0, 0, 0, 0], True),
        ]
        for adjoins, change, expected, phrase in cases:
            with self.subTest(adjoins=adjoins[2], sound_change=change):
                labels, events = self.run_cluster(voices, pitches, follows, adjoins,
                                                  changes=[False, False, change, False])
                self.assertEqual(labels, expected)
                self.assertEqual(("merge", "phrase") in events, phrase)

    def test_both_voices_at_once_cut_from_a_region_join_a_voice_around_them(self):
        # One speech region: A, then a second of both at once (M), B, A, M, B, each piece cut at a
        # sound change. The two seconds of M are alike and like neither voice, but stretches of
        # a region the voices share: they join a voice rather than make a third.
        a, b, m = axis(0), axis(1), cd.unit(axis(2) + 0.3 * axis(0))
        voices = [a, a, m, b, b, a, a, m, b, b]
        follows = [False, True, False, False, True, False, True, False, False, True]
        changes = [not f and k > 0 for k, f in enumerate(follows)]
        labels, events = self.run_cluster(voices, [np.zeros(30)] * 10, follows, changes, changes=changes)
        self.assertEqual(labels, [0, 0, 0, 1, 1, 0, 0, 0, 1, 1])
        self.assertIn(("merge", "stray"), events)

    def test_two_voices_keep_apart_and_the_most_speakers_fold_them(self):
        a, b = axis(0), axis(1)
        voices, pitches = [a, a, b, b, a, a, b, b], [np.zeros(30)] * 4 + [np.zeros(30)] * 4
        follows = [False, True] * 4
        adjoins = [False] * 8
        labels, events = self.run_cluster(voices, pitches, follows, adjoins)
        self.assertEqual(labels, [0, 0, 1, 1, 0, 0, 1, 1])
        self.assertIn(("split", "voice bar"), events)
        labels, events = self.run_cluster(voices, pitches, follows, adjoins, max_speakers=1)
        self.assertEqual(len(set(labels)), 1)
        self.assertIn(("merge", "most speakers"), events)

    def test_a_merge_that_comes_later_does_not_undo_two_voices_found(self):
        # Windows 4-5 (X) are found another voice than 0-1 (A), and only than A as it stands; 2-3
        # (Y) then join A. X stays apart from A and Y together, as it would had the merges come
        # in another order.
        class ApartFromExactly(FakeTracts):
            def apart(self, members_a, members_b, match_frames=True, match_formants=True, step=0.0, frames_margin=0.0,
              one_way=cd.ONE_WAY, formant_frames=cd.WARP_MIN_FRAMES, stretch_frames=0):
                pair = {frozenset(members_a), frozenset(members_b)}
                return ("frames", 0.5) if pair == {frozenset([0, 1]), frozenset([4, 5])} else None
        a = axis(0)
        voices = [a, a, a + 0.3 * axis(1), a + 0.3 * axis(1), a, a]
        labels, events = self.run_cluster(voices, [np.zeros(30)] * 6, [False, True] * 3, [False] * 6,
                                          tracts=ApartFromExactly())
        self.assertEqual(labels, [0, 0, 0, 0, 1, 1])
        self.assertIn(("apart", "frames"), events)

    def test_an_answer_kept_from_the_questions_by_its_pitch_alone_is_asked_again_with_its_other_answers(self):
        # One voice asks (windows 0-2, a whole turn, median 1.0) and answers twice (3 and 4, 3.6
        # semitones lower, below the questions' range). The first answer is found another voice
        # than the questions by its pitch, then joins the other answer, whose pitch it shares:
        # the two answers together are asked afresh, and join the questions.
        x = axis(0)
        voices = [x, x, x, cd.unit(axis(0) - 0.1 * axis(1) + 0.05 * axis(2)), cd.unit(axis(0) + 0.9 * axis(1))]
        pitches = [np.linspace(-1.0, 3.0, 30)] * 3 + [np.full(30, -2.6)] * 2
        labels, events = self.run_cluster(voices, pitches, [False, True, True, False, False], [False] * 5)
        self.assertEqual(events.index(("apart", "near pitch")), 0)
        self.assertEqual(labels, [0] * 5)

    def test_answers_kept_from_some_questions_by_their_pitch_are_asked_again_once_those_join_a_wider_turn(self):
        # One voice: two short answers (windows 2 and 6, flat at 1.0) lie below the range of two
        # questions (0-1, 3 to 8) and are found another voice by their pitch; the questions then
        # join a whole turn (3-5) whose pitch spans -1 to 8, and the answers, within that, join
        # the two.
        voices = [cd.unit(axis(0) + 0.1 * axis(1))] * 2 + [axis(0)] + [cd.unit(axis(0) + 0.7 * axis(1))] * 3 + [axis(0)]
        pitches = [np.linspace(3.0, 8.0, 30)] * 2 + [np.full(30, 1.0)] + [np.linspace(-1.0, 8.0, 30)] * 3 \
            + [np.full(30, 1.0)]
        labels, events = self.run_cluster(voices, pitches, [False, True, False, False, True, True, False], [False] * 7,
                                          speech=[150, 150, 60, 150, 150, 150, 60])
        self.assertIn(("apart", "near pitch"), events)
        self.assertEqual(labels, [0] * 7)

    def test_clusters_of_one_pitch_whose_frames_are_alike_join_below_the_voice_bar(self):
        # Windows 0-1 and 4-5 are one voice whose mean cepstra miss the bar by far (what is said
        # moves them); windows 2-3 are a voice an octave up.
        a, b, c = axis(0), axis(1), axis(2)
        voices = [a, a, b, b, c, c]
        follows = [False, True] * 3
        for step, alike, labels_expected in ((1.5, True, [0, 0, 1, 1, 0, 0]),
                                             (1.5, False, [0, 0, 1, 1, 2, 2]),
                                             (3.0, True, [0, 0, 1, 1, 2, 2])):
            with self.subTest(step=step, alike=alike):
                pitches = [np.zeros(30)] * 2 + [np.full(30, 12.0)] * 2 + [np.full(30, step)] * 2
                tracts = FakeTracts(alike=([0, 1], [4, 5]) if alike else ((), ()))
                labels, events = self.run_cluster(voices, pitches, follows, [False] * 6, tracts=tracts)
                self.assertEqual(labels, labels_expected)
                self.assertEqual(("merge", "frames alike") in events, labels_expected[4] == 0)

    def test_whole_turns_of_one_voice_moved_whole_join_below_the_voice_bar(self):
        # Windows 0-1 and 4-5 are one voice, 2-3 the same voice moved 3 semitones up, formants and
        # all: its mean cepstra miss the bar by far. Scaled back, its frames match (FakeTracts'
        # "alike"), and it joins, as whole turns within MOVED_ALIKE. A shorter turn beside the
        # whole one, of as little speech as an answer's, joins only where it matches scaled back
        # closer than its own frames (below MOVED_SHORT_ALIKE) and the scaling is what makes it
        # match (unscaled 0.4, the frames' bar further). A phrase of one window is not asked (the
        # strays' checks place it), nor is a pitch beyond FAR_PITCH.
        a, b = axis(0), axis(1)
        whole, shorter, answer = cd.SHORT_FRAMES / 2, cd.SHORT_FRAMES / 4, cd.NEAR_PITCH_FRAMES / 2 - 10
        between = (cd.MOVED_SHORT_ALIKE + cd.MOVED_ALIKE) / 2
        cases = [  # (windows of the moved turn, speech of each window, its pitch, divergences, joined whole)
            (2, whole, 3.0, -0.2, 0.4, True), (2, whole, 3.0, between, 0.4, True), (2, shorter, 3.0, -0.2, 0.4, True),
            (2, answer, 3.0, -0.2, 0.4, True), (2, shorter, 3.0, between, 0.4, False),
            (2, shorter, 3.0, -0.2, -0.1, False), (1, shorter, 3.0, -0.2, 0.4, False),
            (2, whole, cd.FAR_PITCH + 1.0, -0.2, 0.4, False)]
        for n, speech, step, reads, unscaled, joined in cases:
            with self.subTest(windows=n, speech=speech, step=step, reads=reads, unscaled=unscaled):
                moved = list(range(2, 2 + n))
                voices = [a, a] + [b] * n + [a, a]
                follows = [False, True] + [False] + [True] * (n - 1) + [False, True]
                pitches = [np.zeros(30)] * 2 + [np.full(30, step)] * n + [np.zeros(30)] * 2
                tracts = FakeTracts(alike=(moved, [0, 1, 2 + n, 3 + n]), alike_reads=reads, unscaled=unscaled)
                labels, events = self.run_cluster(voices, pitches, follows, [False] * (4 + n), tracts=tracts,
                                                  speech=[whole] * 2 + [speech] * n + [whole] * 2)
                self.assertEqual(("merge", "moved whole") in events, joined)
                if n > 1:
                    self.assertEqual(len(set(labels)), 1 if joined else 2)

    def test_a_stretch_heard_again_and_a_voice_heard_once_need_the_long_bar(self):
        # Windows 0-1 and 4-5 are a reader; 2-3 a short command of another man, played twice
        # (its second hearing folded into it): its mean cepstra clear the short bar against the
        # reader's, not the long one. Heard once, or with the reader's speech played again too,
        # the short bar holds; as close as one voice's long turns, it joins.
        a, b = axis(0), axis(1)
        close = 0.6  # between VOICE_SHORT and VOICE_LONG
        near = cd.unit(close * a + np.sqrt(1 - close ** 2) * b)
        alike = cd.unit(0.95 * a + np.sqrt(1 - 0.95 ** 2) * b)
        follows = [False, True] * 3
        pitches = [np.zeros(30)] * 2 + [np.full(30, 2.5)] * 2 + [np.zeros(30)] * 2
        cases = [  # (the command, which windows are heard again later, its own label)
            (near, [False, False, True, True, False, False], True),
            (near, [False] * 6, False),
            (near, [True] * 6, False),
            (near, [True, False, True, True, False, False], False),
            (alike, [False, False, True, True, False, False], False),
        ]
        for command, played, apart in cases:
            with self.subTest(closeness=float(command @ a), played=played):
                voices = [a, a, command, command, a, a]
                windows = windows_of(voices, pitches)
                events = []
                labels = cd.cluster(np.array(voices), windows.sums, windows.counts, windows.pitches, None, follows,
                                    FakeTracts(), np.zeros((6, 6), dtype=bool), [False] * 6,
                                    lambda *event: events.append(event[:2]), played=np.array(played))
                self.assertEqual(len(set(labels)), 2 if apart else 1)
                self.assertEqual(("split", "played again") in events, apart)

    def test_a_stray_window_joins_its_closest_voice_unless_found_another(self):
        a, b = axis(0), axis(1)
        stray = a + 2.0 * axis(2)  # closer to a than to b, but not close enough to merge
        voices = [a, a, b, b, stray, a, a]
        pitches = [np.zeros(30)] * 4 + [np.full(30, 2.0)] + [np.zeros(30)] * 2
        follows = [False, True, False, True, False, False, True]
        adjoins = [False] * 7
        labels, events = self.run_cluster(voices, pitches, follows, adjoins)
        self.assertEqual(labels[4], labels[0])
        self.assertIn(("merge", "stray"), events)
        # Found another voice than its closest, it is asked of the next; found another than
        # every voice, it keeps a label of its own.
        labels, events = self.run_cluster(voices, pitches, follows, adjoins, tracts=FakeTracts([4], [0, 1, 5, 6]))
        self.assertEqual(labels[4], labels[2])
        self.assertIn(("apart", "stray: frames"), events)
        labels, events = self.run_cluster(voices, pitches, follows, adjoins,
                                          tracts=FakeTracts([4], [0, 1, 2, 3, 5, 6]))
        self.assertEqual(len(set(labels)), 3)
        self.assertIn(("split", "stray: a voice"), events)

    def test_a_stray_that_misses_the_voice_bar_is_parted_by_one_way_of_its_frames(self):
        # Window 3, a one-word answer of another man a semitone and a half below the voice of
        # windows 0-2: his few frames find near matches among the many of that voice (spread
        # wider), most of whose frames find none among his, 1.4 times the bar one way. Where his
        # mean cepstra miss the voice bar too, that parts him; where they clear it (a stray of
        # the voice itself, a phrase its words colour), it takes more.
        rng = np.random.default_rng(5)
        centres = rng.normal(0.0, 1.5, (8, cd.N_CEPS))
        answer = FrameRules.voice(centres, n=60, rng=rng)[0]
        voice = FrameRules.voice(centres, n=300, spread=0.5, rng=rng)[0]
        tracts = FramesTracts([voice[:100], voice[100:200], voice[200:], answer])
        a = axis(0)
        pitches = [np.zeros(30)] * 3 + [np.full(30, -1.6)]
        for closeness, labels in ((0.28, 2), (0.8, 1)):
            with self.subTest(closeness=closeness):
                stray = cd.unit(closeness * a + np.sqrt(1 - closeness ** 2) * axis(1))
                windows = windows_of([a, a, a, stray], pitches)
                events, large = [], [[0, 1, 2]]
                joined = cd.place_strays(windows, tracts, large, [[3]], [False] * 4, None,
                                         lambda *event: events.append(event[:2]))
                self.assertEqual(len(large), labels)
                self.assertEqual(len(joined), 2 - labels)
                self.assertEqual(("apart", "stray: frames") in events, labels == 2)

    def test_a_stray_heard_again_and_a_voice_heard_once_need_the_long_bar_too(self):
        # Window 3 is a command of a second, played twice (its second hearing folded into it),
        # beside a reader heard once (windows 0-2): a stray, its mean cepstra clear the short bar
        # against the reader's but not the long one, and it keeps a label of its own. Heard
        # once, or with the reader played again too, the short bar holds; as close as one
        # voice's long turns, it joins.
        a, b = axis(0), axis(1)
        near = cd.unit(0.6 * a + 0.8 * b)
        alike = cd.unit(0.95 * a + np.sqrt(1 - 0.95 ** 2) * b)
        pitches = [np.zeros(30)] * 3 + [np.full(30, 2.5)]
        cases = [  # (the command, which windows are heard again later, its own label)
            (near, [False, False, False, True], True),
            (near, [False] * 4, False),
            (near, [True] * 4, False),
            (alike, [False, False, False, True], False),
        ]
        for command, played, apart in cases:
            with self.subTest(closeness=float(command @ a), played=played):
                windows = windows_of([a, a, a, command], pitches)
                windows.played = np.array(played)
                events, large = [], [[0, 1, 2]]
                joined = cd.place_strays(windows, FakeTracts(), large, [[3]], [False] * 4, None,
                                         lambda *event: events.append(event[:2]))
                self.assertEqual(len(large), 2 if apart else 1)
                self.assertEqual(len(joined), 0 if apart else 1)
                self.assertEqual(("apart", "stray: played again") in events, apart)

    def test_strays_are_judged_against_every_voice_whatever_their_order(self):
        # Windows 4 and 7 are strays of voice b (a question's rise) whose cepstra lie nearest
        # voice a, which finds them another voice: they join b, not a label each. Window 9,
        # another voice than a and b, keeps a label, unless two speakers are the most.
        a, b = axis(0), axis(1)
        near_a = a + 1.5 * axis(2)
        voices = [a, a, b, b, near_a, a, a, near_a + 0.3 * axis(3), b, b, near_a - 0.3 * axis(3)]
        tones = [0.0, 0.0, 8.0, 8.0, 9.0, 0.0, 0.0, 9.0, 8.0, 8.0, 20.0]
        tracts = FakeTracts([4, 7, 10], [0, 1, 5, 6])
        windows = windows_of(voices, [np.full(30, t) for t in tones])
        events = []
        large = [[0, 1, 5, 6], [2, 3, 8, 9]]
        for strays in ([[4], [7]], [[7], [4]]):
            with self.subTest(order=strays):
                joined = cd.place_strays(windows, tracts, [list(c) for c in large], strays, [False] * 11, None,
                                         lambda *event: events.append(event[:2]))
                self.assertEqual(sorted((c[0], n) for c, n in joined), [(4, 1), (7, 1)])
        other = FakeTracts([10], [0, 1, 2, 3, 5, 6, 8, 9])
        for most, labels in ((None, 3), (2, 2)):
            with self.subTest(most=most):
                placed = [list(c) for c in large]
                joined = cd.place_strays(windows, other, placed, [[10]], [False] * 11, most, lambda *event: None)
                self.assertEqual(len(placed), labels)
                self.assertEqual(len(joined), 3 - labels)

    def test_a_turn_that_clears_the_bar_by_its_pitch_alone_goes_where_its_frames_are_alike(self):
        # A man's turn (windows 0-1) lies as near the other man (2-3) by its mean cepstra as his
        # own later turn (4-5): below the bar, cleared by the bonus of a like pitch. Its frames
        # are alike with his later turn's and not with the other man's: it is his.
        def toward(v, w, cosine):
            return cosine * w + np.sqrt(1.0 - cosine ** 2) * v
        other = axis(1)
        later = toward(axis(2), axis(0), 0.267)
        for cosine, alike, expected, closer in ((0.35, True, [0, 0, 1, 1, 0, 0], True),
                                                (0.35, False, [0, 0, 0, 0, 1, 1], False),
                                                (0.5, True, [0] * 6, False)):
            with self.subTest(cosine=cosine, alike=alike):
                first = toward(axis(0), other, cosine)
                tracts = FakeTracts(alike=([0, 1], [4, 5]) if alike else ((), ()))
                labels, events = self.run_cluster([first, first, other, other, later, later],
                                                  [np.zeros(30)] * 4 + [np.full(30, 0.3)] * 2, [False, True] * 3,
                                                  [False] * 6, tracts=tracts)
                self.assertEqual(labels, expected)
                self.assertEqual(("apart", "frames closer") in events, closer)

    def test_over_a_narrow_band_two_like_men_part_by_their_frames_and_join_by_one_tract(self):
        # Over a telephone's band: man A's first turn (windows 0-1) lies near man B's first
        # (2-3) by its mean cepstra, well above the bar, and his own later turn (4-5) only just
        # clears it; B's later turn (6-7) lies far from everything. A's frames are alike with his
        # later turn's and miss B's; B's two turns diverge a little by their frames and match best
        # unscaled, one vocal tract. At full band neither rule speaks, and A and B share a label.
        class TableTracts:
            frames_bar = cd.NARROW_FRAMES_APART
            reads = {(0, 2): -0.1, (1, 3): 0.03}  # turns (windows // 2): divergence of their frames
            gains = {(1, 3): -0.3}

            def _turns(self, a, b):
                return [tuple(sorted((x // 2, y // 2))) for x in a for y in b]

            def divergence(self, a, b):
                return float(np.mean([self.reads.get(pair, 0.2) for pair in self._turns(a, b)]))

            def formant_gain(self, a, b):
                return float(np.mean([self.gains.get(pair, 0.0) for pair in self._turns(a, b)]))

            def apart(self, *args, **kw):
                return None
        first_b = 0.77 * axis(0) + np.sqrt(1 - 0.77 ** 2) * axis(1)
        later_a = cd.unit(0.55 * axis(0) - 0.6 * axis(1) + 0.58 * axis(2))
        voices = [axis(0)] * 2 + [first_b] * 2 + [later_a] * 2 + [axis(3)] * 2
        for top, expected in ((cd.NARROW_LONG, [0, 0, 1, 1, 0, 0, 1, 1]), (cd.VOICE_LONG, [0, 0, 0, 0, 0, 0, 1, 1])):
            with self.subTest(narrow=top < cd.VOICE_LONG):
                labels, events = self.run_cluster(voices, [np.zeros(30)] * 8, [False, True] * 4, [False] * 8,
                                                  tracts=TableTracts(), speech=250, top=top)
                self.assertEqual(labels, expected)
                narrow = top < cd.VOICE_LONG
                self.assertEqual((("apart", "frames closer") in events, ("merge", "one tract") in events),
                                 (narrow, narrow))

    def test_one_tract_asks_for_whole_turns_of_one_pitch_alike_in_frames_and_formants(self):
        class GainTracts:
            def __init__(self, gain):
                self.gain = gain

            def formant_gain(self, a, b):
                return self.gain
        whole, answer = cd.APART_FRAMES + 50, cd.APART_FRAMES - 50
        cases = [  # (narrow, divergence, pitch step, speech, scalings' gain, one tract)
            (True, 0.03, 0.1, whole, -0.3, True),
            (False, 0.03, 0.1, whole, -0.3, False),
            (True, cd.TRACT_FRAMES + 0.01, 0.1, whole, -0.3, False),
            (True, 0.03, cd.SAME_PITCH + 0.2, whole, -0.3, False),
            (True, 0.03, 0.1, answer, -0.3, False),
            (True, 0.03, 0.1, whole, cd.TRACT_ALIKE + 0.05, False),
            (True, 0.03, 0.1, whole, None, False),
        ]
        for narrow, divergence, step, speech, gain, expected in cases:
            with self.subTest(narrow=narrow, divergence=divergence, step=step, speech=speech, gain=gain):
                windows = windows_of([axis(0)] * 2, [np.zeros(30), np.full(30, step)], speech=speech)
                windows.narrow = narrow
                self.assertEqual(cd.one_tract(windows, GainTracts(gain), [0], [1], divergence, {}), expected)

    def test_a_stray_whose_frames_read_alike_only_on_average_is_judged_as_a_stray(self):
        # Another man's short answer (the window or windows b) between two turns of a voice, its
        # mean cepstra far from theirs: its few frames find near matches among the voice's many,
        # the divergence below zero, while the voice's frames find none among his, one way
        # missing by the bar. A window alone is a stray, and that one way parts it; a turn of two
        # windows joins by its frames as before.
        a, b = axis(0), axis(1)
        for answer, one_way_misses, expected, alike in (
                (1, True, [0, 0, 1, 0, 0], False), (1, False, [0] * 5, True), (2, True, [0] * 6, True)):
            with self.subTest(answer=answer, one_way_misses=one_way_misses):
                n = 4 + answer
                theirs = list(range(2, 2 + answer))
                voice = [k for k in range(n) if k not in theirs]
                follows = [False, True] + [False] + [True] * (answer - 1) + [False, True]
                tracts = FakeTracts(theirs if one_way_misses else (), voice, alike=(theirs, voice))
                labels, events = self.run_cluster([a, a] + [b] * answer + [a, a], [np.zeros(30)] * n, follows,
                                                  [False] * n, tracts=tracts)
                self.assertEqual(labels, expected)
                self.assertEqual(("merge", "frames alike") in events, alike)

    def test_two_windows_cut_from_another_voice_s_turn_are_a_stray(self):
        # Windows 0-2 are one speech region of voice a whose last two windows (a question's start
        # over a telephone's band) are unlike its first; 3-4 and 7-8 are voice a again, 5-6 voice
        # b. The two windows cut from the region join a unless the frames find them another voice
        # than every voice; as a region of their own they are a turn, and keep their label.
        a, b = axis(0), axis(1)
        odd = cd.unit(a + 4.0 * axis(2))  # below the voice bar, as in another turn
        voices = [a, odd, odd, a, a, b, b, a, a]
        pitches = [np.zeros(30)] * 5 + [np.full(30, 10.0)] * 2 + [np.zeros(30)] * 2
        inside = [False, True, True, False, True, False, True, False, True]
        alone = [False, False, True, False, True, False, True, False, True]
        everyone = FakeTracts([1, 2], [0, 3, 4, 5, 6, 7, 8])
        for follows, tracts, labels in ((inside, FakeTracts(), 2), (inside, everyone, 3), (alone, FakeTracts(), 3)):
            with self.subTest(inside=follows[1], apart=bool(tracts.a)):
                found, events = self.run_cluster(voices, pitches, follows, [False] * 9, tracts=tracts)
                self.assertEqual(len(set(found)), labels)
                self.assertEqual(found[1] == found[0], labels == 2)

    def test_a_stray_window_that_one_voice_encloses_without_a_pause_joins_it(self):
        # Window 2 lies between two phrases of one turn, with no pause on either side (a quiet
        # phrase whose pitch a hum misread): it joins them even where its frames tell another
        # voice; after a pause on either side, it keeps a label of its own.
        a, b = axis(0), axis(1)
        stray = a + 2.0 * axis(2)
        voices = [a, a, stray, a, a, b, b]
        pitches = [np.zeros(30)] * 2 + [np.full(30, -6.0)] + [np.zeros(30)] * 2 + [np.full(30, 10.0)] * 2
        follows = [False, True, False, False, True, False, True]
        tracts = FakeTracts([2], [0, 1, 3, 4])
        for adjoins, alone in (([False, False, True, True, False, False, False], False),
                               ([False, False, True, False, False, False, False], True),
                               ([False, False, False, True, False, False, False], True)):
            with self.subTest(adjoins=adjoins):
                labels, events = self.run_cluster(voices, pitches, follows, adjoins, tracts=tracts)
                self.assertEqual(len(set(labels)), 3 if alone else 2)
                self.assertEqual(labels[2] == labels[0], not alone)
                if not alone:
                    self.assertIn(("merge", "stray: inside"), events)

    def test_a_phrase_that_adjoins_its_turn_is_joined_before_the_voices_are_compared(self):
        # Window 2 is a phrase of the first turn, cut at a pitch jump of 5 semitones: unlike its
        # turn by cepstra and pitch, it would otherwise get a label of its own.
        a, b = axis(0), axis(1)
        c = axis(2)
        voices = [a, a, c, b, b]
        pitches = [np.zeros(30), np.zeros(30), np.full(30, 5.0), np.full(30, 10.0), np.full(30, 10.0)]
        follows = [False, True, False, False, True]
        for adjoins, expected in (([False, False, True, False, False], [0, 0, 0, 1, 1]),
                                  ([False] * 5, None)):
            with self.subTest(adjoins=adjoins):
                labels, events = self.run_cluster(voices, pitches, follows, adjoins)
                if expected:
                    self.assertEqual(labels, expected)
                    self.assertIn(("merge", "phrase"), events)
                else:
                    self.assertEqual(len(set(labels)), 3)


    def test_under_noise_a_turn_cut_inside_a_stretch_is_tested_as_a_phrase(self):
        # Windows 0-1 and 2-3 are one stretch of speech whose windows hardly match (the noise
        # colours its onset): under noise the cut is a phrase of the one turn, in quiet a turn.
        a, c = axis(0), axis(2)
        voices, pitches = [a, a, c, c], [np.zeros(30)] * 4
        follows, adjoins = [False, True, True, True], [False] * 4
        for noisy, labels in (([True] * 4, 1), ([False] * 4, 2)):
            with self.subTest(noisy=noisy[0]):
                found, events = self.run_cluster(voices, pitches, follows, adjoins, noisy=noisy)
                self.assertIn(("split", "turn"), events)
                self.assertEqual(len(set(found)), labels)
                self.assertEqual(("merge", "phrase") in events, labels == 1)

    def test_the_next_closest_of_a_turn_that_joins_is_asked_by_its_frames_first(self):
        # Turn x (windows 6-7) lies closest to voice p (0-2) and clears the bar with q (3-5) too;
        # its frames find it another voice than q while it stands alone, no longer once within p.
        # Asked before x joins p, that keeps p and q apart, however close the two scores lie.
        p, q, x = axis(0), cd.unit(0.8 * axis(0) + 0.6 * axis(1)), cd.unit(0.99 * axis(0) - 0.14 * axis(1))
        voices, pitches = [p, p, p, q, q, q, x, x], [np.zeros(30)] * 8
        follows, adjoins = [False, True, True, False, True, True, False, True], [False] * 8
        labels, events = self.run_cluster(voices, pitches, follows, adjoins, tracts=AloneTracts([6, 7], [3, 4, 5]))
        self.assertEqual(labels, [0, 0, 0, 1, 1, 1, 0, 0])
        self.assertIn(("apart", "frames"), events)

    def test_a_turn_that_joins_its_voice_moved_whole_next_to_it_keeps_no_mark_against_it(self):
        # Turns p (windows 0-1, a little short of a whole turn) and g (2-4) are one voice, and k
        # (5-7) is that voice moved 1.8 semitones up, formants and all. Alone, p's frames miss k's
        # (AloneTracts) and p is too short to be found moved whole; p and g together match k
        # scaled back (FakeTracts' "alike"). Before p joins g, asking k must not keep the voice
        # apart from its own moved turn.
        p, g, k = axis(0), cd.unit(0.99 * axis(0) + 0.14 * axis(1)), cd.unit(0.9 * axis(0) + 0.44 * axis(1))
        voices, pitches = [p, p, g, g, g, k, k, k], [np.zeros(30)] * 5 + [np.full(30, 1.8)] * 3
        follows, adjoins = [False, True, False, True, True, False, True, True], [False] * 8
        speech = 0.45 * cd.SHORT_FRAMES
        for alike, labels_expected in (([0, 1, 2, 3, 4], [0] * 8), ([], [0] * 5 + [1] * 3)):
            with self.subTest(moved_whole=bool(alike)):
                tracts = AloneTracts([0, 1], [5, 6, 7])
                tracts.alike = set(alike), {5, 6, 7}
                labels, events = self.run_cluster(voices, pitches, follows, adjoins, tracts=tracts, speech=speech)
                self.assertEqual(labels, labels_expected)
                self.assertEqual(("apart", "frames") in events, not alike)

    def test_two_men_alike_but_for_their_pitch_s_wavering_keep_two_labels(self):
        # Over a telephone's band two men of like pitch read as one voice by their cepstra and
        # frames; the one's pitch wavers with a flutter, the other's does not.
        a = axis(0)
        voices = [a, a, a + 0.2 * axis(1), a + 0.2 * axis(1)] * 2
        steady, flutter = [np.column_stack([np.zeros(40), np.full(40, size)]) for size in (0.06, 0.17)]
        for wavers, expected in (([steady, steady, flutter, flutter] * 2, [0, 0, 1, 1, 0, 0, 1, 1]),
                                 (None, [0] * 8)):
            with self.subTest(wavers=wavers is not None):
                labels, events = self.run_cluster(voices, [np.zeros(30)] * 8, [False, True] * 4, [False] * 8,
                                                  wavers=wavers)
                self.assertEqual(labels, expected)
                self.assertEqual(("apart", "wavering") in events, wavers is not None)

if __name__ == "__main__":
    unittest.main()
