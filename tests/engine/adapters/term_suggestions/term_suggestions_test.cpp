#include "adapters/term_suggestions/term_suggestions.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <mutex>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/byok/byok.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_server.hpp"
#include "support/model_service_fixture.hpp"

namespace vd::adapters::term_suggestions {
namespace {

const std::string kTranscript = "We deployed it on Cubernetes\tand the\nPostgress cluster.";

json::Value text_item(const std::string& type, const std::string& text) {
  return json::Value(json::Object{{"type", json::Value(type)}, {"text", json::Value(text)}});
}

// A Responses API answer with `status` and one message holding `content`, after a reasoning item.
std::string responses(const std::string& status, json::Array content) {
  return json::Value(json::Object{
                         {"status", json::Value(status)},
                         {"output", json::Value(json::Array{
                                        json::Value(json::Object{{"type", json::Value("reasoning")}}),
                                        json::Value(json::Object{{"type", json::Value("message")},
                                                                 {"content", json::Value(std::move(content))}}),
                                    })},
                     })
      .to_compact();
}

const std::string kAnswer =
    R"({"candidates":[{"original":"Cubernetes","suggestion":"Kubernetes"},{"original":"Postgress","suggestion":""}]})";
const TermResult kExpected{{{"Cubernetes", "Kubernetes"}, {"Postgress", ""}}};

// `body` padded with trailing spaces (still the same JSON) to exactly `size` bytes.
std::string padded(std::string body, std::size_t size) {
  EXPECT_LE(body.size(), size);
  body.append(size - body.size(), ' ');
  return body;
}

TEST(TermInputTest, Validity) {
  const std::string id = "req-1_A";
  struct Case {
    const char* name;
    TermInput input;
    bool valid;
  };
  const Case cases[] = {
      {"tabs and line breaks", {kTranscript + "\r\n", id}, true},
      {"only whitespace", {" \t\n ", id}, false},
      {"60000 bytes", {std::string(60000, 'a'), id}, true},
      {"60001 bytes", {std::string(60001, 'a'), id}, false},
      {"NUL", {std::string("a\0b", 3), id}, false},
      {"U+0085", {"a\u0085b", id}, false},
      {"DEL", {"a\x7f" "b", id}, false},
      {"id of 128", {"a", std::string(128, 'x')}, true},
      {"id of 129", {"a", std::string(129, 'x')}, false},
      {"id with slash", {"a", "a/b"}, false},
      {"empty id", {"a", ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.input.valid(), c.valid) << c.name;
}

TEST(TermInputTest, ReadsObjectOrPairAndRejectsUnknownFields) {
  auto object = json::from_text<TermInput>(R"({"transcript":"t","request_id":"r"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, (TermInput{"t", "r"}));
  auto pair = json::from_text<TermInput>(R"(["t","r"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (TermInput{"t", "r"}));
  EXPECT_FALSE(json::from_text<TermInput>(R"({"transcript":"t","request_id":"r","x":1})"));
  EXPECT_FALSE(json::from_text<TermInput>(R"({"transcript":"t"})"));
}

TEST(TermResultTest, Validity) {
  struct Case {
    const char* name;
    TermResult result;
    bool valid;
  };
  const Case cases[] = {
      {"empty list", {}, true},
      {"exact substrings", kExpected, true},
      {"other letter case", {{{"cubernetes", "Kubernetes"}}}, false},
      {"line break in original", {{{"the\nPostgress", "x"}}}, false},
      {"same original twice", {{{"Cubernetes", "Kubernetes"}, {"Cubernetes", "K8s"}}}, false},
      {"blank original", {{{" ", "x"}}}, false},
      {"control in suggestion", {{{"Cubernetes", "K\x01"}}}, false},
      {"suggestion of 257 bytes", {{{"Cubernetes", std::string(257, 'k')}}}, false},
      {"six candidates", {{{"We", ""}, {"it", ""}, {"on", ""}, {"and", ""}, {"the", ""}, {"cluster", ""}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.valid(kTranscript), c.valid) << c.name;
}

class TermSuggestionRequests : public test::ModelServiceFixture {
 protected:
  TermSuggestionRequests() : ModelServiceFixture(std::string(byok::kOpenaiBaseVariable), "/v1/responses", "term-suggestions") {}
  test::FakeServer& openai_ = provider_;
};

TEST_F(TermSuggestionRequests, OwnKeySendsTheContractAndReadsTheAnswer) {
  answer(200, responses("completed", {text_item("output_text", kAnswer.substr(0, 20)),
                                      text_item("output_text", kAnswer.substr(20))}));
  auto r = suggest({kTranscript, "req-1"}, true, "  sk-test ");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, kExpected);
  EXPECT_EQ(json::to_compact(*r), kAnswer);

  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  auto body = json::parse(requests[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->find("model")->as_string(), "gpt-6-luna");
  EXPECT_EQ(body->find("store")->to_compact(), "false");
  EXPECT_EQ(body->find("max_output_tokens")->to_compact(), "1536");
  EXPECT_EQ(body->find("reasoning")->to_compact(), R"({"effort":"none"})");
  EXPECT_EQ(*body->find("input")->as_string(), json::Value(json::Object{{"transcript", json::Value(kTranscript)}}).to_compact());
  EXPECT_EQ(body->find("instructions")->as_string()->rfind("Find at most 5 specific terminology", 0), 0u);
  const json::Value* format = body->find("text")->find("format");
  EXPECT_EQ(*format->find("name")->as_string(), "term_suggestions");
  EXPECT_EQ(format->find("strict")->to_compact(), "true");
  EXPECT_EQ(format->find("schema")->find("properties")->find("candidates")->find("maxItems")->to_compact(), "5");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(TermSuggestionRequests, OwnKeyAnswersThatFail) {
  const std::string ok = responses("completed", {text_item("output_text", kAnswer)});
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool succeeds;
  };
  const Case cases[] = {
      {"empty candidates", 200, responses("completed", {text_item("output_text", R"({"candidates":[]})")}), true},
      {"exactly 32000 bytes", 200, padded(ok, 32000), true},
      {"32001 bytes", 200, padded(ok, 32001), false},
      {"incomplete", 200, responses("incomplete", {text_item("output_text", kAnswer)}), false},
      {"refusal beside the text", 200,
       responses("completed", {text_item("output_text", kAnswer), text_item("refusal", "no")}), false},
      {"text not JSON", 200, responses("completed", {text_item("output_text", "{\"candidates\":")}), false},
      {"unknown field", 200,
       responses("completed", {text_item("output_text", R"({"candidates":[],"note":"x"})")}), false},
      {"original not in transcript", 200,
       responses("completed", {text_item("output_text", R"({"candidates":[{"original":"Docker","suggestion":""}]})")}),
       false},
      {"no output array", 200, R"({"status":"completed"})", false},
      {"body not JSON", 200, "<html>", false},
      {"rate limited", 429, ok, false},
      {"server error", 500, ok, false},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = suggest({kTranscript, "req-1"}, true, "sk-test");
    EXPECT_EQ(r.ok(), c.succeeds) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error().text, kUnconfirmed) << c.name;
    }
  }
}

TEST_F(TermSuggestionRequests, InvalidInputSendsNothing) {
  for (bool own_key : {true, false}) {
    auto r = suggest({"a\u0085b", "req-1"}, own_key, "sk-test");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kInvalidInput);
  }
  EXPECT_TRUE(openai_.requests().empty());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(TermSuggestionRequests, CloudSendsVersionAndIdentifierAndChecksTheVersion) {
  answer(200, R"({"version":"term-suggestions-v1","candidates":[{"original":"Cubernetes","suggestion":"Kubernetes"},{"original":"Postgress","suggestion":""}],"model":"m"})");
  auto r = suggest({kTranscript, "req-7"}, false, "");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, kExpected);
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/term-suggestions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer session-tok");
  EXPECT_EQ(requests[0].body, json::Value(json::Object{{"version", json::Value("term-suggestions-v1")},
                                                       {"request_id", json::Value("req-7")},
                                                       {"transcript", json::Value(kTranscript)}})
                                  .to_compact());
  EXPECT_TRUE(openai_.requests().empty());

  for (const char* body : {R"({"candidates":[]})", R"({"version":"term-suggestions-v2","candidates":[]})",
                           R"({"version":"term-suggestions-v1"})"}) {
    answer(200, body);
    auto failed = suggest({kTranscript, "req-8"}, false, "");
    ASSERT_FALSE(failed) << body;
    EXPECT_EQ(failed.error().text, kUnconfirmed);
  }
}

TEST_F(TermSuggestionRequests, NoSessionFailsWithoutARequest) {
  cloud_api::set_session_lookup([](std::string_view, std::string_view) -> Result<std::string, platform::secrets::SecretError> {
    return fail(platform::secrets::SecretError{platform::secrets::SecretError::Kind::NotFound, "none"});
  });
  auto r = suggest({kTranscript, "req-1"}, false, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kUnconfirmed);
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace vd::adapters::term_suggestions
