#include "adapters/cloud_asr/cloud_asr.hpp"

#include <gtest/gtest.h>

#include "adapters/cloud_diarization/cloud_diarization.hpp"

namespace vd::adapters {
namespace {

using K = ports::TranscriberError::Kind;

TEST(CloudSpeechRequests, RecognitionDescriptions) {
  EXPECT_EQ(json::Value(cloud_asr::recognition_request(false, std::nullopt, {}, false)).to_compact(),
            R"({"context":"capture","keywords":[]})");
  EXPECT_EQ(json::Value(cloud_asr::recognition_request(false, std::nullopt, {}, true)).to_compact(),
            R"({"context":"speech_turn","keywords":[]})");
  EXPECT_EQ(json::Value(cloud_asr::recognition_request(true, "ja", {"A", "B"}, true)).to_compact(),
            R"({"cloud_asr_mode":"lite_ja","context":"speech_turn","keywords":["A","B"],"language":"ja"})");
}

TEST(CloudSpeechAnswers, Recognition) {
  EXPECT_EQ(*cloud_asr::read_recognition(R"({"text":"  word  ","id":"x"})"), "word");
  EXPECT_EQ(*cloud_asr::read_recognition(R"(["  a b "])"), "a b");
  EXPECT_EQ(*cloud_asr::read_recognition(R"({"text":""})"), "");
  for (const char* body : {"{}", R"({"text":3})", "nope", ""}) {
    auto r = cloud_asr::read_recognition(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().text(), "asr_result_unknown: the transcription result could not be confirmed");
  }
}

TEST(CloudSpeechAnswers, Diarization) {
  EXPECT_TRUE(cloud_diarization::read_diarization(R"({"result":{"segments":[]}})")->empty());
  auto labels = cloud_diarization::read_diarization(
      R"({"result":{"segments":[{"anonymous_speaker":" A ","start_ms":0,"end_ms":5,"x":1},["B",5,9]]},"y":2})");
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<domain::DiarizationSegment>{{" A ", 0, 5}, {"B", 5, 9}}));
  for (const char* body : {
           R"({"result":{"segments":[{"anonymous_speaker":"A","start_ms":0,"end_ms":5},{"anonymous_speaker":"B","start_ms":7,"end_ms":7}]}})",
           R"({"result":{"segments":[{"anonymous_speaker":" \t","start_ms":0,"end_ms":5}]}})",
           R"({"result":{}})",
           R"({"segments":[]})",
       }) {
    auto r = cloud_diarization::read_diarization(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().kind, K::ResultUnknown) << body;
  }
}

}  // namespace
}  // namespace vd::adapters
