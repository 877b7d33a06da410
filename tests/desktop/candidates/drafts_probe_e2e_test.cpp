// Local drafts, recording suggestions and conversation candidates through the headless probe,
// against the real engine in a temporary managed profile.

#include <chrono>

#include "desktop/probe_fixture.hpp"

namespace {

using vd::json::Value;

class DraftsProbe : public vd::desktop_test::Probe {
 protected:
  void SetUp() override { ok("connection"); }  // start-up makes the managed profile
};

TEST_F(DraftsProbe, StatusSwitchAndList) {
  const Value before = ok("local_drafts", R"({"action":"status"})");
  EXPECT_EQ(before.find("enabled")->to_compact(), "false") << before.to_compact();

  const Value enabled = ok("local_drafts", R"({"action":"enable"})");
  EXPECT_EQ(enabled.find("enabled")->to_compact(), "true") << enabled.to_compact();
  EXPECT_EQ(ok("local_drafts", R"({"action":"status"})").find("enabled")->to_compact(), "true");

  const std::uint64_t now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count());
  const std::string last_hour =
      R"({"action":"list","startMs":)" + std::to_string(now - 3'600'000) + R"(,"endMs":)" + std::to_string(now) + "}";
  const Value list = ok("local_drafts", last_hour);
  ASSERT_NE(list.find("items"), nullptr) << list.to_compact();
  EXPECT_EQ(list.find("items")->to_compact(), "[]");

  EXPECT_EQ(ok("local_drafts", R"({"action":"disable"})").find("enabled")->to_compact(), "false");
  EXPECT_EQ(failure("local_drafts", R"({"action":"list","startMs":0})"), "Missing end");
  // The engine judges the range.
  EXPECT_EQ(failure("local_drafts", R"({"action":"list","startMs":0,"endMs":4102444800000})"),
            "CLI failed: Choose a range of at most 24 hours\n");
  EXPECT_EQ(failure("local_draft_audio", R"({"id":1})").rfind("CLI failed: ", 0), 0u);
}

TEST_F(DraftsProbe, EmptyProfileSuggestsNothing) {
  const Value suggestions = ok("recording_suggestions");
  EXPECT_EQ(suggestions.find("candidates")->to_compact(), "[]") << suggestions.to_compact();
  EXPECT_EQ(suggestions.find("conversations")->to_compact(), "[]");
  EXPECT_TRUE(suggestions.find("warning")->is_null()) << suggestions.to_compact();
  const Value* range = suggestions.find("analyzed_range");
  ASSERT_NE(range, nullptr);
  // The profile's default retention, in whole hours.
  const std::uint64_t window = *range->find("end_unix_ms")->as_u64() - *range->find("start_unix_ms")->as_u64();
  EXPECT_EQ(window % 3'600'000, 0u);
  EXPECT_GT(window, 0u);

  EXPECT_EQ(ok("conversation_candidates").to_compact(), R"({"candidates":[],"usage":{},"warning":null})");
}

}  // namespace
