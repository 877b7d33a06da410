#include "adapters/title_generator/title_generator.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <regex>
#include <sstream>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/byok/byok.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_server.hpp"

namespace vd::adapters::title_generator {
namespace {

using domain::Language;
using Err = ports::TranscriptTitleGeneratorError;

// The final transcript of a saved run: four utterances of two sources on the wall clock.
constexpr const char* kSavedRun =
    R"({"source":"microphone","speaker_id":"S1","start_ms":1700000001000,"end_ms":1700000004000,"text":"Let's review the   launch plan for Zozo."}
{"source":"application:org.example.Meet","speaker_id":"R1","start_ms":1700000005000,"end_ms":1700000009000,"text":"The\tbeta ships on Monday."}
{"source":"microphone","speaker_id":"S1","start_ms":1700000010000,"end_ms":1700000012000,"text":"Then budget: two more engineers."}
{"source":"application:org.example.Meet","speaker_id":"R1","start_ms":1700000013000,"end_ms":1700000015000,"text":"Agreed, hiring starts next week."}
)";
constexpr std::uint64_t kRunStart = 1700000000000;

std::vector<domain::SourcedTranscriptSegment> saved_run() {
  std::vector<domain::SourcedTranscriptSegment> out;
  std::istringstream lines(kSavedRun);
  for (std::string line; std::getline(lines, line);) {
    auto s = json::from_text<domain::SourcedTranscriptSegment>(line);
    EXPECT_TRUE(s) << line;
    out.push_back(*s);
  }
  return out;
}

// A completed Responses API answer whose output text is `answer`.
std::string responses_body(const std::string& answer) {
  return json::Value(json::Object{
                         {"status", json::Value("completed")},
                         {"output", json::Value(json::Array{
                                        json::Value(json::Object{{"type", json::Value("reasoning")}}),
                                        json::Value(json::Object{
                                            {"type", json::Value("message")},
                                            {"content", json::Value(json::Array{json::Value(json::Object{
                                                            {"type", json::Value("output_text")},
                                                            {"text", json::Value(answer)}})})}}),
                                    })},
                     })
      .to_compact();
}

std::string cloud_body(const std::string& answer, const std::string& model) {
  return R"({"result":)" + answer + R"(,"model":")" + model + R"(","extra":1})";
}

// The inputs of one chunk per two lines of the saved run, and the limit that cuts it so.
std::uint64_t two_lines_limit(const std::vector<domain::SourcedTranscriptSegment>& run) {
  return char_count(input_line(0, run[0]) + input_line(1, run[1])) + 5;
}

const std::string kFirst = R"({"title":"Launch plan","summary":"The beta ships Monday.","outline":[{"segment_index":0,"heading":"Launch"},{"segment_index":1,"heading":"Beta date"}]})";
const std::string kSecond = R"({"title":"Budget","summary":"Two engineers.","outline":[{"segment_index":2,"heading":"Budget"}]})";
const std::string kCombined = R"({"title":"Zozo launch and hiring","summary":"Beta on Monday; two engineers.","outline":[{"segment_index":0,"heading":"Launch"},{"segment_index":2,"heading":"Hiring"}]})";

// An answer far over the limit, streamed so that only what the client reads is ever made.
constexpr std::uint64_t kHugeAnswer = std::uint64_t{1} << 30;

class TitleGeneratorRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(byok::kOpenaiBaseVariable).c_str(), openai_.base_url().c_str(), 1);
    ::setenv(account_auth::kApiBaseOverrideVariable, cloud_.api_base().c_str(), 1);
    session_answer(std::string("session-tok"));
    openai_.route("POST", "/v1/responses", [this](const test::ReceivedRequest&, httplib::Response& res) {
      std::lock_guard lock(m_);
      const auto [status, body] = openai_script_.empty() ? std::pair<int, std::string>{500, ""} : openai_script_.front();
      if (!openai_script_.empty()) openai_script_.pop_front();
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  void TearDown() override {
    ::unsetenv(std::string(byok::kOpenaiBaseVariable).c_str());
    ::unsetenv(account_auth::kApiBaseOverrideVariable);
    cloud_api::set_session_lookup(nullptr);
  }
  void session_answer(Result<std::string, platform::secrets::SecretError> r) {
    cloud_api::set_session_lookup([r](std::string_view, std::string_view) { return r; });
  }
  void openai_answers(std::vector<std::pair<int, std::string>> answers) {
    std::lock_guard lock(m_);
    openai_script_.assign(answers.begin(), answers.end());
  }
  std::vector<json::Value> openai_bodies() {
    std::vector<json::Value> out;
    for (const auto& r : openai_.requests()) out.push_back(*json::parse(r.body));
    return out;
  }

  test::FakeServer openai_;
  test::FakeCloud cloud_;
  std::mutex m_;
  std::deque<std::pair<int, std::string>> openai_script_;
};

TEST_F(TitleGeneratorRequests, OwnKeyTwoChunksThenCombine) {
  const auto run = saved_run();
  auto generator = OpenAiTranscriptTitleGenerator::create("  sk-test  ", "gpt-6-luna", two_lines_limit(run));
  generator.set_output_language(Language::En);
  openai_answers({{200, responses_body(kFirst)}, {200, responses_body(kSecond)}, {200, responses_body(kCombined)}});

  auto r = generator.generate_title(kRunStart, run);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->title, "Zozo launch and hiring");
  EXPECT_EQ(r->summary, "Beta on Monday; two engineers.");
  EXPECT_EQ(r->outline, (std::vector<ports::TranscriptOutlineEntry>{{1000, "Launch"}, {10000, "Hiring"}}));
  EXPECT_EQ(r->title_generation.method, "openai_responses");
  EXPECT_EQ(r->title_generation.model, std::optional<std::string>("gpt-6-luna"));
  EXPECT_EQ(r->title_generation.language, std::optional<Language>(Language::En));
  std::uint64_t chars = 0;
  for (std::size_t i = 0; i < run.size(); ++i) chars += char_count(input_line(i, run[i]));
  EXPECT_EQ(r->title_generation.input_chars, chars);

  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/v1/responses");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  const auto bodies = openai_bodies();
  EXPECT_EQ(*bodies[0].find("model")->as_string(), "gpt-6-luna");
  EXPECT_EQ(bodies[0].find("store")->to_compact(), "false");
  const json::Value* format = bodies[0].find("text")->find("format");
  EXPECT_EQ(*format->find("name")->as_string(), "transcript_summary");
  EXPECT_EQ(format->find("strict")->to_compact(), "true");
  EXPECT_EQ(format->find("schema")->find("required")->to_compact(), R"(["title","summary","outline"])");
  EXPECT_EQ(*bodies[0].find("input")->as_string(),
            openai_prompt(Language::En, input_line(0, run[0]) + input_line(1, run[1])));
  EXPECT_EQ(*bodies[1].find("input")->as_string(),
            openai_prompt(Language::En, input_line(2, run[2]) + input_line(3, run[3])));
  EXPECT_EQ(*bodies[2].find("input")->as_string(),
            openai_prompt(Language::En, section_line(*json::from_text<TitleResponse>(kFirst)) +
                                            section_line(*json::from_text<TitleResponse>(kSecond))));
}

TEST_F(TitleGeneratorRequests, PromptWording) {
  const std::string en = openai_prompt(Language::En, "[segment_index=0 1-2 microphone S1] hi\n");
  EXPECT_TRUE(en.starts_with("Generate a title, search summary and chronological topic outline from the entire "
                             "transcript.\nWrite title, summary, and every outline heading in English,"));
  EXPECT_NE(en.find("Preferred lengths: title: about 4\u201312 words; summary: about 80\u2013150 words. Hard"), std::string::npos);
  EXPECT_TRUE(en.ends_with("\"heading\":\"...\"}]}.\n\nTranscript:\n[segment_index=0 1-2 microphone S1] hi\n\n"));
  const std::string ja = openai_prompt(Language::Ja, "[INPUT] [LANGUAGE]");
  EXPECT_NE(ja.find("in Japanese, regardless"), std::string::npos);
  EXPECT_NE(ja.find("title: about 12\u201330 Japanese characters; summary: about 200\u2013400 Japanese characters"),
            std::string::npos);
  EXPECT_TRUE(ja.ends_with("Transcript:\n[INPUT] [LANGUAGE]\n"));
}

TEST_F(TitleGeneratorRequests, CloudTwoChunksThenCombineReportsTheLastModel) {
  const auto run = saved_run();
  auto generator = OpenAiTranscriptTitleGenerator::cloud(two_lines_limit(run));
  cloud_.script("summary", {200, cloud_body(kFirst, "m-1")});
  cloud_.script("summary", {200, cloud_body(kSecond, "m-1")});
  cloud_.script("summary", {200, cloud_body(kCombined, "m-2")});

  auto r = generator.generate_title(kRunStart, run);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->title, "Zozo launch and hiring");
  EXPECT_EQ(r->outline.size(), 2u);
  EXPECT_EQ(r->title_generation.method, "cloud_summary");
  EXPECT_EQ(r->title_generation.model, std::optional<std::string>("m-2"));
  EXPECT_EQ(r->title_generation.language, std::optional<Language>(Language::Ja));

  const auto requests = cloud_.requests_of("summary");
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> ids;
  for (const auto& req : requests) {
    EXPECT_EQ(req.path, "/api/summary");
    EXPECT_EQ(req.header("Authorization"), "Bearer session-tok");
    auto body = json::parse(req.body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body->find("language")->as_string(), "ja");
    ids.push_back(*body->find("request_id")->as_string());
    EXPECT_TRUE(std::regex_match(ids.back(), std::regex(std::to_string(::getpid()) + "-[0-9]+-[0-9]+")));
  }
  EXPECT_EQ(*json::parse(requests[0].body)->find("input")->as_string(), input_line(0, run[0]) + input_line(1, run[1]));
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0].substr(ids[0].rfind('-')), ids[1].substr(ids[1].rfind('-')));
}

TEST_F(TitleGeneratorRequests, LongTitleIsCutAndLimitsOfTheTwoPaths) {
  std::string long_title;
  for (int i = 0; i < 121; ++i) long_title += "t";
  auto generator = OpenAiTranscriptTitleGenerator::create("sk-test", "gpt-6-luna", 120000);
  openai_answers({{200, responses_body(R"({"title":")" + long_title + R"(","summary":"s","outline":[{"segment_index":0,"heading":"h"}]})")}});
  auto r = generator.generate_title(kRunStart, saved_run());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r->title, long_title.substr(0, 119) + "\u2026");

  EXPECT_EQ(OpenAiTranscriptTitleGenerator::cloud(500000).max_input_chars(), 120000u);
  EXPECT_EQ(OpenAiTranscriptTitleGenerator::create("", "m", 500000).max_input_chars(), 500000u);
  EXPECT_EQ(OpenAiTranscriptTitleGenerator::cloud(5).output_language(), Language::Ja);
}

TEST_F(TitleGeneratorRequests, OwnKeyErrors) {
  const std::string gen = "failed to generate transcript title and summary: ";
  const std::string parse = "failed to parse generated transcript title and summary: ";
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {500, "", gen + "OpenAI summary request failed (HTTP 500)"},
      {200, "not json", gen + "OpenAI summary response was not valid JSON"},
      {200, R"({"status":"incomplete","output":[]})", parse + "OpenAI summary response did not complete"},
      {200, R"({"status":"completed"})", parse + "OpenAI summary response has no output"},
      {200, R"({"status":"completed","output":[{"type":"message"}]})", parse + "OpenAI summary message has no content"},
      {200, R"({"status":"completed","output":[{"type":"message","content":[{"type":"refusal","refusal":"no"}]}]})",
       parse + "OpenAI refused summary generation"},
      {200, R"({"status":"completed","output":[{"type":"message","content":[{"type":"output_text"}]}]})",
       parse + "OpenAI summary text is missing"},
      {200, responses_body(R"({"title":"t","summary":"s","outline":[],"extra":1})"),
       parse + "OpenAI summary output does not match the expected schema"},
      {200, responses_body(R"({"title":"t","summary":"","outline":[{"segment_index":0,"heading":"h"}]})"),
       parse + "empty summary"},
  };
  for (const auto& c : cases) {
    auto generator = OpenAiTranscriptTitleGenerator::create("sk-test", "gpt-6-luna", 120000);
    openai_answers({{c.status, c.body}});
    auto r = generator.generate_title(kRunStart, saved_run());
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.text) << c.body;
  }

  // A key that could break a header is refused before anything is sent; nothing of it is shown.
  openai_.clear_requests();
  auto bad_key = OpenAiTranscriptTitleGenerator::create("sk-secret\r\nX: 1", "gpt-6-luna", 120000);
  auto r = bad_key.generate_title(kRunStart, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find("sk-secret"), std::string::npos);
  EXPECT_EQ(r.error().kind, Err::Kind::Generation);
  EXPECT_EQ(openai_.request_count(), 0u);

  // Authorisation comes before the transcript is looked at.
  auto empty = OpenAiTranscriptTitleGenerator::create("sk-test", "gpt-6-luna", 120000).generate_title(kRunStart, {});
  EXPECT_EQ(empty.error(), Err::parse("no transcript segments to summarize"));

  // An oversized answer is cut off as it arrives and reads as one that is not JSON.
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  openai_.route("POST", "/v1/responses", [&](const test::ReceivedRequest&, httplib::Response& res) {
    sent = test::reply_streamed(res, kHugeAnswer);
  });
  auto huge = OpenAiTranscriptTitleGenerator::create("sk-test", "gpt-6-luna", 120000).generate_title(kRunStart, saved_run());
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), gen + "OpenAI summary response was not valid JSON");
  ASSERT_TRUE(sent);
  EXPECT_LT(sent->load(), kHugeAnswer / 8);
}

TEST_F(TitleGeneratorRequests, CloudErrors) {
  struct Case {
    test::ScriptedReply reply;
    Err error;
  };
  const Case cases[] = {
      {{401, ""}, Err::login_required()},
      {{400, ""}, Err::generation("summary_invalid_input")},
      {{413, ""}, Err::generation("summary_invalid_input")},
      {{403, ""}, Err::generation("summary_access_denied")},
      {{409, ""}, Err::generation("summary_already_requested")},
      {{429, ""}, Err::generation("summary_rate_limited")},
      {{404, ""}, Err::generation("summary_unavailable")},
      {{503, ""}, Err::generation("summary_unavailable")},
      {{502, ""}, Err::generation("summary_result_unknown")},
      {{200, R"({"result":{"title":"t","summary":"s","outline":[{"segment_index":0,"heading":"h"}]}})"},
       Err::parse("summary_invalid_output")},
      {{200, cloud_body(R"({"title":"t","summary":"s","outline":[],"x":1})", "m")}, Err::parse("summary_invalid_output")},
      {{200, "", {}, {}, kHugeAnswer}, Err::parse("summary_invalid_output")},
  };
  for (const auto& c : cases) {
    cloud_.script("summary", c.reply);
    auto r = OpenAiTranscriptTitleGenerator::cloud(120000).generate_title(kRunStart, saved_run());
    ASSERT_FALSE(r) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(r.error(), c.error) << c.reply.status << " " << c.reply.body;
  }
  EXPECT_EQ(Err::login_required().text(), "summary_login_required");
  EXPECT_LT(cloud_.streamed_bytes_sent(), kHugeAnswer / 8);

  // A redirect is not followed.
  cloud_.server().route("POST", "/api/summary", [](const test::ReceivedRequest&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/api/elsewhere");
  });
  auto moved = OpenAiTranscriptTitleGenerator::cloud(120000).generate_title(kRunStart, saved_run());
  EXPECT_EQ(moved.error(), Err::generation("summary_unavailable"));
  EXPECT_EQ(cloud_.requests().back().path, "/api/summary");
}

TEST_F(TitleGeneratorRequests, CloudAuthorisationFailuresComeFirst) {
  using platform::secrets::SecretError;
  session_answer(fail(SecretError{SecretError::Kind::NotFound, "none"}));
  EXPECT_EQ(OpenAiTranscriptTitleGenerator::cloud(10).generate_title(kRunStart, {}).error(), Err::login_required());
  session_answer(fail(SecretError{SecretError::Kind::Failed, "locked"}));
  EXPECT_EQ(OpenAiTranscriptTitleGenerator::cloud(10).generate_title(kRunStart, {}).error(),
            Err::generation("auth_keychain_error"));
  ::setenv(account_auth::kApiBaseOverrideVariable, "http://example.com", 1);
  EXPECT_EQ(OpenAiTranscriptTitleGenerator::cloud(10).generate_title(kRunStart, {}).error(),
            Err::generation("summary_not_configured"));
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace vd::adapters::title_generator
