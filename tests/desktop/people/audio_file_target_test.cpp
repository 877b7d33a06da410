// The audio-file target of the voice-candidate dialog's actions, as read from the interface's
// argument: object or array form, tag anywhere, exact refusals.

#include <gtest/gtest.h>

#include "backend/library/audio_file_target.hpp"

namespace {

namespace json = vd::json;
using desktop::backend::AudioFileTarget;

std::string read(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  auto target = json::from_value<AudioFileTarget>(*value);
  if (!target) return "error: " + target.error().message;
  if (const auto* c = std::get_if<AudioFileTarget::Candidate>(&target->value)) return "candidate " + c->path;
  const auto& o = std::get<AudioFileTarget::Original>(target->value);
  return "original " + o.source + " " + std::to_string(o.capture_index);
}

TEST(AudioFileTargetReading, FormsAndRefusals) {
  struct Case {
    const char* text;
    const char* starts_or_holds;  // the reading, or a fragment of the refusal
  };
  const Case cases[] = {
      {R"({"path": "/tmp/a.wav", "kind": "candidate"})", "candidate /tmp/a.wav"},
      {R"({"kind": "candidate", "path": "p", "source": "microphone", "x": 1})", "candidate p"},
      {R"(["original", "microphone", 3])", "original microphone 3"},
      {R"({"kind": "original", "source": "application:org.example.Call", "capture_index": 0})",
       "original application:org.example.Call 0"},
      {R"(["candidate"])", "struct variant AudioFileTarget::Candidate with 1 element"},
      {R"(["original", "microphone"])", "struct variant AudioFileTarget::Original with 2 elements"},
      {R"(["candidate", "/a", "/b"])", "invalid length"},
      {R"({"kind": "Candidate", "path": "/a"})", "unknown variant `Candidate`"},
      {R"({"kind": 1, "path": "/a"})", "variant identifier"},
      {R"({"kind": "original", "source": "microphone", "capture_index": -1})", "invalid value"},
      {R"({"kind": "original", "source": "microphone", "capture_index": 2.0})", "invalid type"},
      {R"({"kind": "original", "capture_index": 1})", "missing field `source`"},
      {R"({"kind": "candidate", "path": 5})", "invalid type"},
      {R"({"path": "/a"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {"null", "internally tagged enum AudioFileTarget"},
      {"7", "internally tagged enum AudioFileTarget"},
      {R"("candidate")", "internally tagged enum AudioFileTarget"},
  };
  for (const Case& c : cases) {
    const std::string got = read(c.text);
    EXPECT_NE(got.find(c.starts_or_holds), std::string::npos) << c.text << " -> " << got;
    const bool refused = std::string_view(c.starts_or_holds).find("candidate ") != 0 &&
                         std::string_view(c.starts_or_holds).find("original ") != 0;
    EXPECT_EQ(got.starts_with("error: "), refused) << c.text << " -> " << got;
  }
}

}  // namespace
