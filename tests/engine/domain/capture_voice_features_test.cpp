// Capture voice features: the f32le embedding text, clusters, compatibility and
// re-identification of a capture's turns.

#include "domain/capture_voice_features.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base64.hpp"

namespace {

using namespace vd::domain;
namespace json = vd::json;

CaptureVoice voice_of(std::string label, std::vector<float> v, uint64_t duration_ms = 1000, std::string model = "m1") {
  return CaptureVoice::create(KnownSpeakerEmbedding{std::move(label), std::move(model), std::move(v)}, duration_ms);
}

CaptureVoice raw_voice(std::string f32le, uint64_t duration_ms = 1000, std::string model = "m1") {
  return CaptureVoice{"A", std::move(model), duration_ms, std::move(f32le)};
}

TEST(CaptureVoice, EncodesLittleEndianFloats) {
  const CaptureVoice v = voice_of("SPEAKER_00", {1.0f, -2.5f}, 1200);
  EXPECT_EQ(v.f32le, vd::base64_encode(std::string("\x00\x00\x80\x3F\x00\x00\x20\xC0", 8)));
  EXPECT_EQ(v.f32le, "AACAPwAAIMA=");
  const auto c = v.cluster();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (SpeakerEmbeddingCluster{"SPEAKER_00", {1.0f, -2.5f}, 1200}));
  EXPECT_EQ(voice_of("A", {}).f32le, "");
  EXPECT_EQ(json::to_compact(v), R"({"speaker":"SPEAKER_00","model":"m1","duration_ms":1200,"f32le":"AACAPwAAIMA="})");
}

TEST(CaptureVoice, UnusableEmbeddingsGiveNoCluster) {
  const std::string six = vd::base64_encode(std::string("\x00\x00\x80\x3F\x00\x00", 6));
  const std::string zeros = vd::base64_encode(std::string(8, '\0'));
  const std::string neg_zero = vd::base64_encode(std::string("\x00\x00\x00\x80", 4));
  const std::string nan = vd::base64_encode(std::string("\x00\x00\xC0\x7F", 4));
  const std::string inf = vd::base64_encode(std::string("\x00\x00\x80\x7F", 4));
  for (const std::string& text : {six, std::string(), zeros, neg_zero, nan, inf, std::string("AACAPwAAIMA"),
                                  std::string("AACAPw\nAAIMA="), std::string("AACAP!AAIMA="),
                                  std::string("AACAPwAAIMB=")}) {
    EXPECT_FALSE(raw_voice(text).cluster()) << text;
  }
  EXPECT_FALSE(raw_voice("AACAPwAAIMA=", 0).cluster());
  EXPECT_FALSE(raw_voice("AACAPwAAIMA=", 1000, "").cluster());
  EXPECT_TRUE(raw_voice("AACAPwAAIMA=").cluster());
}

TEST(CaptureVoiceFeatures, ForTurnsKeepsVoicesThatSpeak) {
  const auto f = CaptureVoiceFeatures::for_turns(
      "cap", 5000, {{"A", 0, 1000}, {"B", 1000, 2000}},
      {voice_of("A", {1, 0}), voice_of("C", {0, 1}), voice_of("B", {1, 1})});
  ASSERT_EQ(f.voices.size(), 2u);
  EXPECT_EQ(f.voices[0].speaker, "A");
  EXPECT_EQ(f.voices[1].speaker, "B");
  EXPECT_EQ(json::to_compact(f),
            R"({"capture_key":"cap","duration_ms":5000,"turns":[{"anonymous_speaker":"A","start_ms":0,"end_ms":1000},)"
            R"({"anonymous_speaker":"B","start_ms":1000,"end_ms":2000}],"voices":[{"speaker":"A","model":"m1",)"
            R"("duration_ms":1000,"f32le":"AACAPwAAAAA="},{"speaker":"B","model":"m1","duration_ms":1000,)"
            R"("f32le":"AACAPwAAgD8="}]})");
  auto back = json::from_text<CaptureVoiceFeatures>(json::to_compact(f));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, f);
  // The embedding text is not decoded on reading.
  EXPECT_TRUE(json::from_text<CaptureVoice>(R"({"speaker":"A","model":"m","duration_ms":1,"f32le":"@@"})").ok());
  EXPECT_FALSE(json::from_text<CaptureVoice>(R"({"speaker":"A","model":"m","duration_ms":-1,"f32le":""})").ok());
  EXPECT_FALSE(json::from_text<CaptureVoiceFeatures>(R"({"capture_key":"k","duration_ms":1,"turns":[]})").ok());
}

TEST(CaptureVoiceFeatures, Compatibility) {
  const std::vector<KnownSpeakerEmbedding> known{{"alice", "m1", {1, 0}}};
  const auto good = CaptureVoiceFeatures{"k", 3000, {{"A", 0, 1000}, {"B", 1000, 3000}},
                                         {voice_of("A", {1, 0}), voice_of("B", {0, 1})}};
  EXPECT_TRUE(good.compatible(known));
  EXPECT_TRUE(good.compatible({}));
  EXPECT_TRUE((CaptureVoiceFeatures{"k", 3000, {{"A", 0, 1000}}, {}}.compatible({{"x", "other", {1, 2, 3}}})));

  auto changed = [&](auto edit) {
    CaptureVoiceFeatures f = good;
    edit(f);
    return f;
  };
  const CaptureVoiceFeatures bad[] = {
      changed([](auto& f) { f.duration_ms = 0; }),
      changed([](auto& f) { f.turns[0].end_ms = f.turns[0].start_ms; }),
      changed([](auto& f) { f.turns[1].end_ms = 3001; }),
      changed([](auto& f) { f.voices[1] = voice_of("B", {0, 1}, 1000, "m2"); }),
      changed([](auto& f) { f.voices[1] = voice_of("B", {0, 1, 1}); }),
      changed([](auto& f) { f.voices[1] = voice_of("B", {0, 0}); }),
  };
  for (const auto& f : bad) EXPECT_FALSE(f.compatible(known)) << json::to_compact(f);
  EXPECT_FALSE(good.compatible({{"alice", "m2", {1, 0}}}));
  EXPECT_FALSE(good.compatible({{"alice", "m1", {1, 0, 0}}}));
}

TEST(CaptureVoiceFeatures, IdentifyLabelsEveryTurn) {
  auto alloc = SpeakerIdentityAllocator::create(std::nullopt, {{"alice", "m1", {0, 0, 1}}});
  ASSERT_TRUE(alloc.ok());
  const CaptureVoiceFeatures first{"c1", 9000,
                                   {{"A", 0, 1000}, {"B", 1000, 2000}, {"A", 2000, 3000}, {"Z", 3000, 4000}},
                                   {voice_of("A", {1, 0, 0}), voice_of("B", {0, 0.1f, 1})}};
  const auto t1 = first.identify(*alloc, "scope-1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(*t1, (std::vector<SpeakerTimelineSegment>{{"UNKNOWN_1", "scope-1", 0, 1000},
                                                       {"alice", "scope-1", 1000, 2000},
                                                       {"UNKNOWN_1", "scope-1", 2000, 3000},
                                                       {"UNKNOWN", "scope-1", 3000, 4000}}));

  // A later capture of the same run keeps the unknown label of the same voice.
  const CaptureVoiceFeatures second{"c2", 9000, {{"X", 0, 500}}, {voice_of("X", {0.95f, 0.05f, 0})}};
  const auto t2 = second.identify(*alloc, "scope-1");
  ASSERT_TRUE(t2);
  EXPECT_EQ((*t2)[0].speaker, "UNKNOWN_1");

  // An unusable voice gives no result and leaves the allocator alone.
  const auto before = alloc->prototypes();
  CaptureVoiceFeatures broken = first;
  broken.voices[1].f32le = "AAAA";
  EXPECT_FALSE(broken.identify(*alloc, "scope-1"));
  EXPECT_EQ(alloc->prototypes(), before);
  EXPECT_EQ(alloc->next_number(), 2u);
}

}  // namespace
