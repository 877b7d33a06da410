// The records the speaker screens send: which refuse a key they do not know and which drop it,
// and how a registration request is written back for the engine.

#include <gtest/gtest.h>

#include "adapters/conversation_library/speaker_people.hpp"
#include "adapters/conversation_library/speaker_registration.hpp"
#include "application/ports/speaker_correction.hpp"
#include "backend/speakers/speaker_requests.hpp"
#include "domain/speaker_name.hpp"
#include "backend/speakers/people.hpp"

namespace {

namespace json = vd::json;

template <class T>
bool reads(const std::string& text) {
  return json::from_text<T>(text).ok();
}

TEST(SpeakerRecords, ClosedRecordsRefuseAnExtraKeyOpenOnesDropIt) {
  const std::string origin = R"({"run_id": "r", "source": "microphone", "sample_start_in_run_ms": 0, "sample_duration_ms": 1)";
  struct Case {
    const char* record;
    bool accepted;
    bool (*read)(const std::string&);
    std::string text;
  };
  const Case cases[] = {
      {"SpeakerCorrection", false, reads<vd::ports::SpeakerCorrection>,
       R"({"source": "microphone", "start_ms": 0, "end_ms": 1, "previous_speaker_id": "a", "speaker_id": "b", "x": 1})"},
      {"SpeakerMatchTarget", false, reads<vd::ports::SpeakerMatchTarget>,
       R"({"source": "microphone", "start_ms": 0, "end_ms": 1, "previous_speaker_id": "a", "x": 1})"},
      {"RegistrationOrigin", false, reads<vd::adapters::RegistrationOrigin>, origin + R"(, "x": 1})"},
      {"RegistrationRequest", false, reads<vd::adapters::RegistrationRequest>,
       R"({"display_name": "A", "origin": )" + origin + R"(}, "x": 1})"},
      {"NameInput", false, reads<vd::domain::NameInput>, R"({"name": "A", "email": "", "x": 1})"},
      {"SampleRequest", true, reads<desktop::backend::speakers::SampleRequest>,
       R"({"id": "a", "display_name": "A", "path": "/a.wav", "start_second": 0, "duration_ms": 1, "replace": false, "x": 1})"},
      {"SpeakerSampleAnchor", true, reads<vd::adapters::SpeakerSampleAnchor>,
       R"({"capture_index": 0, "default_start_in_run_ms": 0, "x": 1})"},
      {"RegistrationRequest with an open anchor", true, reads<vd::adapters::RegistrationRequest>,
       R"({"anchor": {"capture_index": 1, "default_start_in_run_ms": 2, "x": 1}, "display_name": "A", "origin": )" + origin +
           "}}"},
      {"PersonUpdate", true, reads<desktop::speakers::PersonUpdate>,
       R"({"key": "k", "expected": {"x": 1}, "defer": false, "x": 1})"},
      {"PersonSource", true, reads<desktop::speakers::PersonSource>, R"({"run_id": "r", "calendar_event": null, "x": 1})"},
      {"SpeakerCorrection start_ms 1.5", false, reads<vd::ports::SpeakerCorrection>,
       R"({"source": "microphone", "start_ms": 1.5, "end_ms": 1, "previous_speaker_id": "a", "speaker_id": "b"})"},
      {"PersonUpdate expected null", false, reads<desktop::speakers::PersonUpdate>,
       R"({"key": "k", "expected": null, "defer": false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.accepted) << c.record;
}

TEST(SpeakerRecords, RegistrationRequestIsWrittenWithoutAnAbsentAnchorAndWithANullSpeaker) {
  for (const char* anchor : {"", R"("anchor": null, )"}) {
    auto request = json::from_text<vd::adapters::RegistrationRequest>(
        std::string("{") + anchor +
        R"("display_name": "A", "origin": {"run_id": "r", "source": "microphone", "sample_start_in_run_ms": 5, "sample_duration_ms": 9}})");
    ASSERT_TRUE(request.ok()) << anchor;
    EXPECT_EQ(json::to_compact(*request),
              R"({"speaker_id":null,"display_name":"A","origin":{"run_id":"r","source":"microphone",)"
              R"("sample_start_in_run_ms":5,"sample_duration_ms":9}})");
  }
}

}  // namespace
