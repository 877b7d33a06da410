#include "adapters/name_generator/name_generator.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/byok/byok.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_server.hpp"
#include "support/model_service_fixture.hpp"
#include "support/responses_answer.hpp"

namespace vd::adapters::name_generator {
namespace {

using domain::NameComponents;
using domain::NameStatus;
using domain::NameWarning;
using test::responses_answer;
using test::responses_text;

const std::string kComponents =
    R"({"status":"suggested","firstname":"Renee","lastname":"Nunez","japanese_name":"","warnings":["order_unconfirmed"]})";
const NameComponents kExpected{NameStatus::Suggested, "Renee", "Nunez", "", {NameWarning::OrderUnconfirmed}};

std::string padded(std::string body, std::size_t size) {
  EXPECT_LE(body.size(), size);
  body.append(size - body.size(), ' ');
  return body;
}

class NameRequests : public test::ModelServiceFixture {
 protected:
  NameRequests() : ModelServiceFixture(std::string(byok::kOpenaiBaseVariable), "/v1/responses", "name-proposal") {}
  test::FakeServer& openai_ = provider_;
};

TEST_F(NameRequests, OwnKeySendsTheContract) {
  answer(200, responses_answer("completed", {{"output_text", kComponents.substr(0, 9)}, {"output_text", kComponents.substr(9)}}));
  ConfiguredNameGenerator generator(" sk-name ", true);
  EXPECT_EQ(generator.generate({"Ren\xC3\xA9" "e N\xC3\xBA\xC3\xB1" "ez", "rn@example.com"}), kExpected);

  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-name");
  auto body = json::parse(requests[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->find("model")->as_string(), "gpt-6-luna");
  EXPECT_EQ(body->find("store")->to_compact(), "false");
  EXPECT_EQ(body->find("max_output_tokens")->to_compact(), "1024");
  EXPECT_EQ(body->find("reasoning")->to_compact(), R"({"effort":"none"})");
  // The person goes as text, name before email.
  EXPECT_EQ(*body->find("input")->as_string(),
            "{\"name\":\"Ren\xC3\xA9" "e N\xC3\xBA\xC3\xB1" "ez\",\"email\":\"rn@example.com\"}");
  EXPECT_EQ(body->find("instructions")->as_string()->rfind("Propose editable name components for a new speaker.", 0), 0u);
  const json::Value* format = body->find("text")->find("format");
  EXPECT_EQ(*format->find("name")->as_string(), "speaker_name");
  EXPECT_EQ(format->find("strict")->to_compact(), "true");
  const json::Value* schema = format->find("schema");
  EXPECT_EQ(schema->find("additionalProperties")->to_compact(), "false");
  EXPECT_EQ(schema->find("required")->to_compact(), R"(["status","firstname","lastname","japanese_name","warnings"])");
  EXPECT_EQ(*schema->find("properties")->find("lastname")->find("pattern")->as_string(),
            "^$|^[A-Za-z]+(?:[ '-][A-Za-z]+)*$");
  EXPECT_EQ(schema->find("properties")->find("warnings")->find("maxItems")->to_compact(), "3");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(NameRequests, OwnKeyAnswersThatGiveNothing) {
  const std::string ok = responses_text(kComponents);
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool proposes;
  };
  const Case cases[] = {
      {"exactly 32000 bytes", 200, padded(ok, 32000), true},
      {"32001 bytes", 200, padded(ok, 32001), false},
      {"incomplete", 200, responses_answer("incomplete", {{"output_text", kComponents}}), false},
      {"refusal beside the text", 200, responses_answer("completed", {{"output_text", kComponents}, {"refusal", "no"}}),
       false},
      {"text not JSON", 200, responses_text("{\"status\":"), false},
      {"unknown member", 200, responses_text(R"({"status":"suggested","firstname":"A","lastname":"B","japanese_name":"","warnings":[],"x":1})"), false},
      {"insufficient with names", 200,
       responses_text(R"({"status":"insufficient","firstname":"A","lastname":"","japanese_name":"","warnings":["incomplete_name"]})"),
       false},
      {"body not JSON", 200, "<html>", false},
      {"rate limited", 429, ok, false},
      {"server error", 503, ok, false},
  };
  ConfiguredNameGenerator generator("sk-name", true);
  for (const auto& c : cases) {
    answer(c.status, c.body);
    EXPECT_EQ(generator.generate({"Renee Nunez", ""}).has_value(), c.proposes) << c.name;
  }
}

TEST_F(NameRequests, InvalidInputSendsNothing) {
  for (bool own_key : {true, false}) {
    ConfiguredNameGenerator generator("sk-name", own_key);
    EXPECT_FALSE(generator.generate({" \t ", ""}));
    EXPECT_FALSE(generator.generate({"Ann\x7f", ""}));
  }
  EXPECT_TRUE(openai_.requests().empty());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(NameRequests, CloudSendsThePersonAndChecksTheVersion) {
  answer(200, R"({"version":"name-proposal-v1","components":)" + kComponents + R"(,"model":"m"})");
  ConfiguredNameGenerator generator("", false);
  EXPECT_EQ(generator.generate({"Renee Nunez", "rn@example.com"}), kExpected);
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/name-proposal");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer session-tok");
  auto body = json::parse(requests[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->find("version")->as_string(), "name-proposal-v1");
  EXPECT_EQ(body->find("person")->to_compact(), R"({"email":"rn@example.com","name":"Renee Nunez"})");
  const std::string prefix = "name-" + std::to_string(::getpid()) + "-";
  const std::string id = *body->find("request_id")->as_string();
  EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789", prefix.size()), std::string::npos) << id;
  EXPECT_TRUE(openai_.requests().empty());

  for (const std::string& body_text : {R"({"components":)" + kComponents + "}",
                                      R"({"version":"name-proposal-v2","components":)" + kComponents + "}",
                                      std::string(R"({"version":"name-proposal-v1"})")}) {
    answer(200, body_text);
    EXPECT_FALSE(generator.generate({"Renee Nunez", ""})) << body_text;
  }
}

TEST_F(NameRequests, NoSessionGivesNothingWithoutARequest) {
  cloud_api::set_session_lookup([](std::string_view, std::string_view) -> Result<std::string, platform::secrets::SecretError> {
    return fail(platform::secrets::SecretError{platform::secrets::SecretError::Kind::NotFound, "none"});
  });
  ConfiguredNameGenerator cloud("", false);
  EXPECT_FALSE(cloud.generate({"Renee Nunez", ""}));
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace vd::adapters::name_generator
