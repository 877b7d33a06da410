"""The speaker-embedding worker on voices it was not built from, as the identity rule scores
them: a registration names a voice from a cosine of 0.45, a voice heard again in a later capture
takes an unknown speaker's label from 0.65. A woman registered never names a man (nor a man a
woman), at full band, over a telephone's band or through AAC, while her own voice saying other
sentences is named in each, and heard again in two captures is taken for itself. Nor does a
registration name another voice of its own sex, even one made from the same voice by other settings,
nor a voice with a registered voice's spectra at a pitch far from its own.

Run as `python3 -B speaker_embedder_test.py` with VD_SPEAKER_WORKERS naming the folder of the
workers (the checkout's workers/speaker). Needs espeak-ng, flite, sox and ffmpeg.
"""
import io
import os
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.environ.get("VD_SPEAKER_WORKERS",
                                  os.path.join(os.path.dirname(__file__), "..", "..", "..", "workers", "speaker")))
import numpy as np  # noqa: E402

import speaker_embedder as se  # noqa: E402

KNOWN, PROTOTYPE = 0.45, 0.65
REGISTER = "The quarterly review starts at nine in the morning on Monday, so please be on time."
HEARD = ["Could you tell me when the delivery truck is supposed to arrive at the warehouse? "
         "It should be there around four, unless the traffic on the bridge is bad again.",
         "My sister moved to the coast last summer and she loves the quiet mornings there."]


def cosine(a, b):
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    return float(np.dot(a, b) / (np.sqrt(np.dot(a, a)) * np.sqrt(np.dot(b, b))))


class Clips:
    """espeak-ng and flite ("flite slt") clips at 16 kHz, and their copies over a telephone's band (300-3400 Hz, 8 kHz)
    and through AAC (64 kbit/s, decoded again to 16 kHz)."""

    def __init__(self, folder):
        self.folder, self.made = folder, {}

    def wav(self, voice, text, how="full", pitch=None):
        """The clip, with espeak-ng's pitch setting (0-99, 50 its own) when `pitch` is given."""
        key = (voice, text, how, pitch)
        if key not in self.made:
            base = os.path.join(self.folder, "%d" % len(self.made))
            said, out = base + ".said.wav", base + ".wav"
            if voice.startswith("flite "):
                subprocess.run(["flite", "-voice", voice.split()[1], "-t", text, "-o", said], check=True)
            else:
                moved = [] if pitch is None else ["-p", str(pitch)]
                subprocess.run(["espeak-ng", "-w", said, "-v", voice] + moved + [text], check=True)
            subprocess.run(["sox", "-V1", "-R", said, "-b", "16", "-r", "16000", "-c", "1", out], check=True)
            if how == "phone":
                subprocess.run(["sox", "-V1", "-R", said, out, "sinc", "300-3400", "rate", "8000"], check=True)
            elif how == "aac":
                m4a = base + ".m4a"
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", out, "-c:a", "aac", "-b:a", "64k", m4a],
                               check=True)
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", m4a, "-ar", "16000", "-ac", "1", "-f",
                                "wav", out], check=True)
            with open(out, "rb") as f:
                self.made[key] = f.read()
        return self.made[key]

    def registration(self, voice, pitch=None):
        """The first 6 seconds of the voice, as a registration's sample is cut."""
        data = self.wav(voice, REGISTER, pitch=pitch)
        samples, rate = se.read_wav(data)
        return se.embed(_wav(samples[:6 * rate], rate))


def _wav(samples, rate):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(samples * 32768.0), -32768, 32767).astype("<i2").tobytes())
    return buf.getvalue()


class KnownSpeakerScale(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.clips = Clips(cls.dir.name)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def assert_names_only_itself(self, cases):
        """Each (registered, other) pair at full band, over the phone and through AAC: the registered
        voice saying other words is named, the other voice is not, with the margin taken over 0 as
        it is with one registered speaker. A voice is a name, or a name and espeak-ng's pitch."""
        for registered, other in cases:
            (voice, pitch), (other_voice, other_pitch) = [(v, None) if isinstance(v, str) else v
                                                          for v in (registered, other)]
            known = self.clips.registration(voice, pitch)
            for how in ("full", "phone", "aac"):
                with self.subTest(registered=registered, other=other, how=how):
                    itself = cosine(known, se.embed(self.clips.wav(voice, HEARD[0], how, pitch)))
                    stranger = cosine(known, se.embed(self.clips.wav(other_voice, HEARD[0], how, other_pitch)))
                    self.assertGreaterEqual(itself, KNOWN)
                    self.assertLess(stranger, KNOWN)
                    self.assertGreaterEqual(itself - max(stranger, 0.0), 0.14)

    def test_a_registered_voice_names_itself_and_no_voice_of_the_other_sex(self):
        # Registered, another voice of the other sex. The mean MFCCs this worker made before scored
        # the first five 0.48 to 0.69 at full band (a registration named them), and the last 0.61
        # over the telephone band, where they scored the registered voice itself at 0.57 or less.
        cases = [("flite slt", "flite rms"), ("flite rms", "flite slt"), ("flite awb", "flite slt"),
                 ("flite slt", "en-us+m7"), ("en-us+m7", "flite slt"), ("flite kal16", "flite slt"),
                 ("en-us+f4", "en-029+m6"), ("en-gb-x-rp+f3", "en-us+m5"), ("en-029+m6", "en-us+f4")]
        self.assert_names_only_itself(cases)

    def test_a_registered_voice_names_no_other_voice_of_its_own_sex(self):
        # Registered, another voice of the same sex: two men of espeak-ng's, and two variants of
        # one espeak-ng woman. The cepstra and pitch alone ("cepstra-pitch-2") scored each of these
        # strangers 0.44 to 0.54, so that all but one were named.
        cases = [("en-us+m3", "en-gb"), ("en-us+m1", "en-gb"), ("en-us+f4", "en-us+f1"), ("en-us+m5", "en-us+m7")]
        self.assert_names_only_itself(cases)

    def test_a_registered_voice_names_no_voice_of_its_spectra_and_pitch_that_wavers_otherwise(self):
        # Two variants of one espeak-ng man 2 semitones apart with formants within 1% of each
        # other, one of them with a fluttering pitch: the spectra and the pitch alone scored each
        # against the other 0.60 to 0.62, so that each named the other.
        self.assert_names_only_itself([("en-us+m1", "en-us+m3"), ("en-us+m3", "en-us+m1")])

    def test_a_registered_voice_names_no_voice_of_its_spectra_and_pitch_that_voices_less_clearly(self):
        # espeak-ng's female variants 5 and 2 share their formants within 5% and differ in breath,
        # voicing and pitch range: the views, the pitch and the wavering alone scored the plainer
        # voice 0.46 to 0.49 at full band and through AAC against the breathier one's registration.
        self.assert_names_only_itself([("pl+f5", "pl+f2"), ("cs+f5", "cs+f2")])

    def test_a_registered_woman_names_no_other_woman_of_her_pitch_above_220_hz(self):
        # espeak-ng's women's variants Alicia, Annie and Andrea, near 245 Hz, whose formants lie
        # 10-35 % apart. On a background whose women lie at 220 Hz or below, the clip statistics of
        # any two such women scored alike: these strangers scored 0.44 to 0.55, most of them named.
        self.assert_names_only_itself([("de+Alicia", "de+Annie"), ("es+Alicia", "es+Andrea"),
                                       ("es+Andrea", "es+Alicia"), ("nl+Annie", "nl+Alicia")])

    def test_a_registered_woman_names_no_other_woman_where_the_background_is_crowded(self):
        # espeak-ng's women's variants Alicia, Annie, Andrea and linda at pitches near each other,
        # whose nearest background voices are its women raised to 220-260 Hz: the frames' view, not
        # drawn away from those neighbours, scored each of these strangers 0.47 to 0.53 in one of
        # the three, so that each was named.
        self.assert_names_only_itself([(("de+Alicia", 50), ("it+linda", 55)), (("es+Andrea", 50), ("it+linda", 55)),
                                       (("de+Annie", 55), ("de+Alicia", 50)), (("ru+Alicia", 55), ("hr+Andrea", 55)),
                                       (("ru+Alicia", 55), ("it+Annie", 50))])

    def test_a_registered_voice_names_no_voice_of_its_spectra_at_a_pitch_far_from_its_own(self):
        # espeak-ng's pitch setting 0 moves a voice 6 to 8 semitones down, keeping its formants:
        # a woman's voice at a man's pitch, a man's at a deep bass. The two views alone scored
        # these 0.54 to 0.61 against their registrations, so that each was named.
        for voice in ("en-us+f1", "en-029+m6"):
            known = self.clips.registration(voice)
            for how in ("full", "phone"):
                with self.subTest(voice=voice, how=how):
                    self.assertGreaterEqual(cosine(known, se.embed(self.clips.wav(voice, HEARD[0], how))), KNOWN)
                    self.assertLess(cosine(known, se.embed(self.clips.wav(voice, HEARD[0], how, pitch=0))), KNOWN)

    def test_a_voice_heard_again_takes_its_own_prototype_only(self):
        for voice, other in [("en-us+f4", "en-029+m6"), ("en-029+m6", "en-us+m3")]:
            with self.subTest(voice=voice, other=other):
                first = se.embed(self.clips.wav(voice, HEARD[0]))
                self.assertGreaterEqual(cosine(first, se.embed(self.clips.wav(voice, HEARD[1]))), PROTOTYPE)
                self.assertLess(cosine(first, se.embed(self.clips.wav(other, HEARD[1]))), PROTOTYPE)

    def test_silence_and_a_clip_shorter_than_a_frame_give_finite_vectors_of_the_model_length(self):
        for samples in (np.zeros(16000), np.zeros(100), np.full(8000, 0.01)):
            with self.subTest(n=len(samples)):
                v = se.embed(_wav(samples, 16000))
                views = se.CLIP_TRANSFORM.shape[1] + se.BACKGROUND_TRANSFORM.shape[1]
                codes = len(se.PITCH_CENTRES) + len(se.WAVER_CENTRES) * (1 + len(se.CLEAR_CENTRES))
                self.assertEqual(len(v), views * codes)
                self.assertTrue(np.all(np.isfinite(v)))

    def test_a_registration_scores_alike_whatever_the_rate_of_its_file(self):
        # espeak-ng writes 22.05 kHz; a sample recorded on a phone or a computer comes at 44.1 or
        # 48 kHz, a capture at 24 kHz. Read at their own rates, the same six seconds scored the
        # voice's other sentence 0.64 at 24 to 48 kHz where their 16 kHz copy scored 0.68 (and a
        # man's two turns of a conversation 0.42 where the copy scored 0.48: under the bar).
        said = os.path.join(self.dir.name, "rates.said.wav")
        subprocess.run(["espeak-ng", "-w", said, "-v", "en-us+m1", REGISTER], check=True)
        heard = se.embed(self.clips.wav("en-us+m1", HEARD[0]))
        scores = {}
        for rate in (16000, 22050, 24000, 44100, 48000):
            out = os.path.join(self.dir.name, "rates.%d.wav" % rate)
            subprocess.run(["sox", "-V1", "-R", said, "-b", "16", "-r", str(rate), "-c", "1", out, "trim", "0", "6"],
                           check=True)
            with open(out, "rb") as f:
                scores[rate] = cosine(se.embed(f.read()), heard)
        for rate, score in scores.items():
            with self.subTest(rate=rate):
                self.assertAlmostEqual(score, scores[16000], delta=0.01)

    def test_a_clip_resampled_in_blocks_keeps_its_length_and_its_sound(self):
        # Lengths that end inside a block and inside the context around it; a tone well below
        # 8 kHz comes through whole, one above it is gone.
        for rate, seconds in ((48000, 9.3), (44100, 4.2), (24000, 0.01), (22050, 8.0)):
            t = np.arange(int(seconds * rate)) / rate
            with self.subTest(rate=rate, seconds=seconds):
                out, got = se.at_analysis_rate(0.5 * np.sin(2 * np.pi * 440 * t) + 0.3 * np.sin(2 * np.pi * 9000 * t),
                                               rate)
                self.assertEqual(got, 16000)
                self.assertLessEqual(abs(len(out) - seconds * 16000), 1)
                want = 0.5 * np.sin(2 * np.pi * 440 * np.arange(len(out)) / 16000)
                self.assertLess(np.max(np.abs(out - want)[len(out) // 10:-len(out) // 10 or None]), 0.01)
        x = np.linspace(-0.5, 0.5, 800)
        self.assertIs(se.at_analysis_rate(x, 16000)[0], x)
        self.assertIs(se.at_analysis_rate(x, 8000)[0], x)


def _voiced(rate, flutter):
    """Three seconds of a voiced sound at 120 Hz whose pitch rises and falls 2 semitones as a
    sentence's does, and wavers `flutter` semitones (six sines of 8-20 Hz, each that deep). At
    8 kHz only what a telephone passes (300-3400 Hz) is kept, the fundamental not among it."""
    t = np.arange(3 * rate) / rate
    semitones = 2.0 * np.sin(2 * np.pi * 0.4 * t)
    rng = np.random.default_rng(3)
    for hz, phase in zip(rng.uniform(8, 20, 6), rng.uniform(0, 2 * np.pi, 6)):
        semitones += flutter * np.sin(2 * np.pi * hz * t + phase)
    phase = 2 * np.pi * np.cumsum(120.0 * 2 ** (semitones / 12)) / rate
    x = sum(np.sin(k * phase) / k for k in range(1, 30))
    if rate == 8000:
        spectrum, hz = np.fft.rfft(x), np.fft.rfftfreq(len(x), 1.0 / rate)
        spectrum[(hz < 300) | (hz > 3400)] = 0
        x = np.fft.irfft(spectrum, len(x))
    return x


def _breathy(rate, breath):
    """The steady `_voiced` sound with a noise between 1 and 3 kHz `breath` times as strong there as
    its harmonics, as a breathy voice's; at 8 kHz only what a telephone passes."""
    x = _voiced(16000, 0.0)
    hz = np.fft.rfftfreq(len(x), 1.0 / 16000)
    outside = (hz < 1000) | (hz > 3000)
    noise, harmonics = np.fft.rfft(np.random.default_rng(5).standard_normal(len(x))), np.fft.rfft(x)
    noise[outside], harmonics[outside] = 0, 0
    noise, harmonics = np.fft.irfft(noise, len(x)), np.fft.irfft(harmonics, len(x))
    x = x + breath * noise * np.std(harmonics) / np.std(noise)
    if rate == 8000:
        spectrum = np.fft.rfft(x)
        spectrum[(hz < 300) | (hz > 3400)] = 0
        x = np.fft.irfft(spectrum, len(x))[::2]
    return 0.1 * x


class PitchMeasures(unittest.TestCase):
    def test_the_wavering_follows_the_flutter_and_not_the_sentence_nor_the_band(self):
        for flutter in (0.0, 0.1, 0.2):
            measured = {}
            for rate in (16000, 8000):
                x = _voiced(rate, flutter)
                _, _, fine, steady, _, _ = se.pitch(x, rate, np.ones(len(se.framed(x, rate, 0.025)[0]), dtype=bool))
                measured[rate] = se.wavering(fine, steady)
            with self.subTest(flutter=flutter):
                # A flutter of d semitones gives a wavering near 0.75 d; the sentence's rise and
                # fall alone none.
                self.assertAlmostEqual(measured[16000], 0.75 * flutter, delta=0.02)
                self.assertAlmostEqual(measured[8000], measured[16000], delta=0.02)

    def test_the_pitch_range_leaves_out_pitches_misread_far_below(self):
        # A woman's voice at 200 Hz rising and falling 2 semitones (a range of 3.6 semitones from
        # the 10th to the 90th percentile), plain and with four stretches whose strong components
        # at a third of her pitch are read about 19 semitones below it. Counted, such misreads
        # widened the range to 21 semitones.
        rate = 16000
        t = np.arange(3 * rate) / rate
        phase = 2 * np.pi * np.cumsum(200.0 * 2 ** (2.0 * np.sin(2 * np.pi * 0.4 * t) / 12)) / rate
        plain = sum(np.sin(k * phase) / k for k in range(1, 18))
        below = plain.copy()
        for start in (0.3, 1.0, 1.7, 2.4):
            at = (t >= start) & (t < start + 0.15)
            below[at] += sum(1.5 * np.sin(k * phase[at] / 3) / k for k in (1, 2, 4, 5, 7, 8))
        for name, x in (("plain", plain), ("misread", below)):
            with self.subTest(name):
                _, stats, _, _ = se.clip_statistics(0.3 * x, rate)
                self.assertAlmostEqual(stats[2 * se.N_COEFFS + 1], 3.6, delta=0.3)

    def test_the_clarity_falls_with_breath_and_reads_alike_over_the_band(self):
        # The log odds of the voicing's periodicity near 1-2 kHz follows the harmonics' share of
        # that band: about -2 log(breath) for a noise `breath` times as strong, whether the
        # fundamental is heard or, over a telephone, not.
        readings = []
        for breath in (0.1, 0.3, 0.6, 1.0):
            clear = {rate: se.clip_statistics(_breathy(rate, breath), rate)[3] for rate in (16000, 8000)}
            with self.subTest(breath=breath):
                self.assertAlmostEqual(clear[16000], -2.0 * np.log(breath), delta=0.6)
                self.assertAlmostEqual(clear[8000], clear[16000], delta=0.3)
            readings.append(clear[16000])
        self.assertEqual(readings, sorted(readings, reverse=True))

    def test_too_few_pitched_frames_give_the_default_clarity(self):
        for pitched in (np.zeros(50, dtype=bool), np.arange(50) < 5):
            with self.subTest(pitched=int(pitched.sum())):
                self.assertEqual(se.clarity(np.full(50, 0.9), np.ones(50), pitched), se.CLEAR_NONE)
        # Six pitched frames, of which only two are in the loudest quarter of the band.
        self.assertEqual(se.clarity(np.full(6, 0.9), np.arange(6.0), np.ones(6, dtype=bool)), se.CLEAR_NONE)

    def test_too_few_pitched_frames_give_the_default_wavering(self):
        fine = np.linspace(0.0, 1.0, 50)
        for steady in (np.zeros(50, dtype=bool), np.arange(50) % 2 == 0):
            with self.subTest(pitched=int(steady.sum())):
                self.assertEqual(se.wavering(fine, steady), se.WAVER_NONE)


if __name__ == "__main__":
    unittest.main()
