#include "adapters/byok/byok.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_openai.hpp"
#include "support/keyring_session.hpp"

namespace vd::adapters::byok {
namespace {

using platform::secrets::SecretError;
using ports::TranscriberError;
namespace http = platform::http;

const std::string kService = "com.vidazir.zozovezor.prd.api-keys";

// A keyring of (service, account) -> data; unlisted items are not found.
application_identity::SecretLookup keyring(std::map<std::pair<std::string, std::string>, std::string> items,
                                           std::optional<SecretError> every_lookup_fails = std::nullopt) {
  return [items, every_lookup_fails](std::string_view service, std::string_view account)
             -> Result<std::string, SecretError> {
    if (every_lookup_fails) return fail(*every_lookup_fails);
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return fail(SecretError{SecretError::Kind::NotFound, "absent"});
    return it->second;
  };
}

std::string text_of(const Result<std::string, TranscriberError>& r) { return r.ok() ? "key=" + *r : r.error().text(); }

TEST(OwnKeyLookup, ConfigurationThenKeyItemThenOlderItem) {
  const std::string not_configured = "failed to send transcription request: OPENAI_API_KEY is not configured for BYOK";
  struct Case {
    const char* what;
    std::string configured;
    std::map<std::pair<std::string, std::string>, std::string> items;
    std::string expected;
  };
  const Case cases[] = {
      {"configured value is trimmed", "  sk-conf\n", {{{kService, "api-keys-v1"}, R"({"OPENAI_API_KEY":"sk-store"})"}},
       "key=sk-conf"},
      {"blank configuration falls through", " \t\n", {{{kService, "api-keys-v1"}, R"({"OPENAI_API_KEY":"sk-store"})"}},
       "key=sk-store"},
      {"stored value keeps its spaces", "", {{{kService, "api-keys-v1"}, R"({"OPENAI_API_KEY":"  sk-store "})"}},
       "key=  sk-store "},
      {"blank stored value is absent", "", {{{kService, "api-keys-v1"}, R"({"OPENAI_API_KEY":"   "})"}}, not_configured},
      {"key item without the name; older item ignored", "",
       {{{kService, "api-keys-v1"}, R"({"PYANNOTE_API_KEY":"pk"})"}, {{kService, "OPENAI_API_KEY"}, "sk-old"}},
       not_configured},
      {"older item when the key item is missing", "", {{{kService, "OPENAI_API_KEY"}, "sk-old"}}, "key=sk-old"},
      {"older item that is not UTF-8", "", {{{kService, "OPENAI_API_KEY"}, "\xff\xfe"}}, not_configured},
      {"nothing anywhere", "", {}, not_configured},
      {"a number in the key item, for another name", "",
       {{{kService, "api-keys-v1"}, R"({"OPENAI_API_KEY":"sk","RIVIREZO_API_KEY":5})"}},
       "failed to send transcription request: Invalid BYOK key storage"},
      {"key item is not an object", "", {{{kService, "api-keys-v1"}, R"(["sk"])"}},
       "failed to send transcription request: Invalid BYOK key storage"},
      {"configured key with a line break inside", "sk-ab\r\nX-Injected: 1", {},
       "failed to send transcription request: OPENAI_API_KEY contains control characters"},
      {"stored key with a line feed", "", {{{kService, "api-keys-v1"}, R"({"OPENAI_API_KEY":"sk-ab\ncd"})"}},
       "failed to send transcription request: OPENAI_API_KEY contains control characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(key("OPENAI_API_KEY", c.configured, keyring(c.items))), c.expected) << c.what;
  }
  EXPECT_TRUE(check_key("OPENAI_API_KEY", "sk", keyring({})).ok());
  EXPECT_EQ(check_key("PYANNOTE_API_KEY", "", keyring({})).error().text(),
            "failed to send transcription request: PYANNOTE_API_KEY is not configured for BYOK");
}

TEST(OwnKeyLookup, KeyringFailuresAreNotAbsentKeys) {
  const SecretError refused{SecretError::Kind::Failed, "Secret Service lookup failed: locked"};
  const SecretError unreachable{SecretError::Kind::Unavailable, "no Secret Service is reachable on the session bus"};
  EXPECT_EQ(text_of(key("OPENAI_API_KEY", "", keyring({}, refused))),
            "failed to send transcription request: BYOK keyring access failed");
  EXPECT_EQ(text_of(key("OPENAI_API_KEY", "", keyring({}, unreachable))),
            "failed to send transcription request: BYOK keyring access failed: no Secret Service is reachable on the "
            "session bus");
  // The configuration keeps working without any keyring.
  EXPECT_EQ(text_of(key("OPENAI_API_KEY", "sk-conf", keyring({}, unreachable))), "key=sk-conf");

  // The older item's lookup failing is a failure too.
  auto older_fails = [&](std::string_view, std::string_view account) -> Result<std::string, SecretError> {
    if (account == "api-keys-v1") return fail(SecretError{SecretError::Kind::NotFound, "absent"});
    return fail(refused);
  };
  EXPECT_EQ(text_of(key("OPENAI_API_KEY", "", older_fails)),
            "failed to send transcription request: BYOK keyring access failed");
}

TEST(OwnKeyLookup, ReadsTheRealKeyring) {
  auto session = test::KeyringSession::start();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->store(kService, "api-keys-v1", R"({"OPENAI_API_KEY":"sk-from-keyring"})"));
  EXPECT_EQ(text_of(key("OPENAI_API_KEY", "")), "key=sk-from-keyring");
  EXPECT_EQ(text_of(key("PYANNOTE_API_KEY", "")),
            "failed to send transcription request: PYANNOTE_API_KEY is not configured for BYOK");
  ASSERT_TRUE(session->remove(kService, "api-keys-v1"));
  ASSERT_TRUE(session->store(kService, "PYANNOTE_API_KEY", "pk-older"));
  EXPECT_EQ(text_of(key("PYANNOTE_API_KEY", "")), "key=pk-older");
}

TEST(OpenAiAddress, OverrideMustBeLoopbackOrHttps) {
  platform::Environment env;
  EXPECT_EQ(openai_base_address(env).value(), "https://api.openai.com");
  env.set("VIDUZA_DAZO_OPENAI_BASE_URL", "http://127.0.0.1:4000/");
  EXPECT_EQ(openai_base_address(env).value(), "http://127.0.0.1:4000");
  env.set("VIDUZA_DAZO_OPENAI_BASE_URL", "http://openai.example.com");
  EXPECT_FALSE(openai_base_address(env).ok());
}

class OpenAiRecognition : public ::testing::Test {
 protected:
  Result<std::string, TranscriberError> run(const std::optional<std::string>& language,
                                            const std::vector<std::string>& keywords, bool prompt_allowed,
                                            std::string configured = "sk-test-123") {
    const std::string base = fake_.base_url();
    Recognition with{client_, base, configured, &no_keyring_};
    return recognize(with, wav_, language, keywords, prompt_allowed);
  }
  test::FakeOpenAi fake_;
  http::Client client_{{.timeout = std::chrono::seconds(330)}};
  application_identity::SecretLookup no_keyring_ = keyring({});
  std::vector<std::uint8_t> wav_ = {'R', 'I', 'F', 'F', 0, 1, 2, 0xff, 'W', 'A', 'V', 'E'};
};

TEST_F(OpenAiRecognition, SendsTheFormPartByPart) {
  auto r = run("ja", {"Zozovezor", "相づち"}, true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "fake transcript");
  auto seen = fake_.transcription_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test-123");
  const auto& f = seen[0].form;
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0].name, "file");
  EXPECT_EQ(f[0].file_name, "capture.wav");
  EXPECT_EQ(f[0].content_type, "audio/wav");
  EXPECT_EQ(f[0].data, std::string(wav_.begin(), wav_.end()));
  const std::vector<std::pair<std::string, std::string>> text_parts = {
      {"model", "gpt-transcribe"}, {"response_format", "json"}, {"languages[]", "ja"},
      {"keywords[]", "Zozovezor"}, {"keywords[]", "相づち"},     {"prompt", std::string(kJapanesePrompt)}};
  for (std::size_t i = 0; i < text_parts.size(); ++i) {
    EXPECT_EQ(f[i + 1].name, text_parts[i].first) << i;
    EXPECT_EQ(f[i + 1].data, text_parts[i].second) << i;
    EXPECT_EQ(f[i + 1].file_name, std::nullopt) << i;
  }
  EXPECT_EQ(kJapanesePrompt.size(), 297u);
}

TEST_F(OpenAiRecognition, JapanesePromptOnlyForExactlyJaWhenAllowed) {
  struct Case {
    std::optional<std::string> language;
    bool allowed;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"ja", true, {"file", "model", "response_format", "languages[]", "prompt"}},
      {"ja", false, {"file", "model", "response_format", "languages[]"}},
      {"en", true, {"file", "model", "response_format", "languages[]"}},
      {"JA", true, {"file", "model", "response_format", "languages[]"}},
      {"ja-JP", true, {"file", "model", "response_format", "languages[]"}},
      {std::nullopt, true, {"file", "model", "response_format"}},
  };
  for (const auto& c : cases) {
    fake_.server().clear_requests();
    ASSERT_TRUE(run(c.language, {}, c.allowed).ok());
    std::vector<std::string> names;
    const auto seen = fake_.transcription_requests();
    for (const auto& p : seen.at(0).form) names.push_back(p.name);
    EXPECT_EQ(names, c.names) << c.language.value_or("(none)") << " allowed=" << c.allowed;
  }
}

TEST_F(OpenAiRecognition, AnswersAndErrors) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {200, R"({"text":"  hello there \n","duration":3,"usage":{}})", "key=hello there"},
      {201, R"(["  one element "])", "key=one element"},
      {200, R"({"text":""})", "key="},
      {200, R"({})", "failed to send transcription request: Invalid OpenAI transcription response"},
      {200, R"(not json)", "failed to send transcription request: Invalid OpenAI transcription response"},
      {200, R"({"text":5})", "failed to send transcription request: Invalid OpenAI transcription response"},
      {401, R"({"error":{"message":"Incorrect API key provided: sk-test-123"}})",
       "transcription api returned 401: OpenAI rejected the BYOK request"},
      {429, R"({"error":"slow down"})", "transcription api returned 429: OpenAI rejected the BYOK request"},
      {500, "", "transcription api returned 500: OpenAI rejected the BYOK request"},
  };
  for (const auto& c : cases) {
    fake_.answer_transcription(c.status, c.body);
    auto r = run(std::nullopt, {}, false);
    EXPECT_EQ(text_of(r), c.expected) << c.status << " " << c.body;
    if (!r.ok()) {
      EXPECT_EQ(r.error().text().find("sk-test"), std::string::npos);
    }
  }
  const auto rejected = run(std::nullopt, {}, false);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().kind, TranscriberError::Kind::ApiStatus);
  EXPECT_EQ(rejected.error().status, 500);
}

TEST_F(OpenAiRecognition, AnOversizedAnswerIsInvalidAndNeverReadWhole) {
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  fake_.answer_transcription([&](const test::ReceivedRequest&, httplib::Response& res) {
    sent = test::reply_streamed(res, std::uint64_t{1} << 30);
  });
  auto r = run(std::nullopt, {}, false);
  EXPECT_EQ(text_of(r), "failed to send transcription request: Invalid OpenAI transcription response");
  ASSERT_TRUE(sent);
  EXPECT_LT(sent->load(), std::uint64_t{64} << 20);
}

TEST_F(OpenAiRecognition, NothingIsSentWithoutAUsableKey) {
  for (const char* configured : {"", "sk-1\r\nX-Evil: yes", "sk-1\n2"}) {
    auto r = run("en", {}, false, configured);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().find("sk-1"), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(fake_.server().request_count(), 0u);
}

TEST_F(OpenAiRecognition, TransportFailure) {
  std::string closed;
  {
    test::FakeServer gone;
    closed = gone.base_url();
  }
  Recognition with{client_, closed, "sk-test", &no_keyring_};
  auto r = recognize(with, wav_, std::nullopt, {}, false);
  EXPECT_EQ(text_of(r), "failed to send transcription request: OpenAI request failed");
}

}  // namespace
}  // namespace vd::adapters::byok
