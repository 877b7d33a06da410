// `term-suggestions`: one JSON request on standard input, answered through a loopback OpenAI.

#include <fstream>

#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "fakes/fake_server.hpp"

namespace vd::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = vd::json;

class TermSuggestionsCommand : public Engine {
 protected:
  void SetUp() override {
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_PROCESSING_MODE=byok\nOPENAI_API_KEY=sk-e2e\n";
    openai_.route("POST", "/v1/responses", [](const test::ReceivedRequest& req, httplib::Response& res) {
      // Suggests the first word of the transcript back as it is.
      auto body = json::parse(req.body);
      auto input = json::parse(*body->find("input")->as_string());
      const std::string transcript = *input->find("transcript")->as_string();
      const std::string word = transcript.substr(0, transcript.find(' '));
      const std::string text = R"({"candidates":[{"original":")" + word + R"(","suggestion":"Kubernetes"}]})";
      test::reply_json(res, 200,
                       json::Value(json::Object{
                                       {"status", json::Value("completed")},
                                       {"output", json::Value(json::Array{json::Value(json::Object{
                                                      {"type", json::Value("message")},
                                                      {"content", json::Value(json::Array{json::Value(json::Object{
                                                                      {"type", json::Value("output_text")},
                                                                      {"text", json::Value(text)}})})}})})}})
                           .to_compact());
    });
  }
  fs::path config() const { return home() / "engine.env"; }
  SubprocessResult suggest(const std::string& stdin_data) {
    return run_with_stdin({"--config", config().string(), "term-suggestions"}, stdin_data,
                          {"VIDUZA_DAZO_OPENAI_BASE_URL=" + openai_.base_url()});
  }
  static std::string request(const std::string& transcript) {
    return json::Value(json::Object{{"transcript", json::Value(transcript)}, {"request_id", json::Value("r-1")}})
        .to_compact();
  }
  static std::string error_message(const SubprocessResult& r) {
    auto v = json::parse(r.stdout_data);
    if (!v || !v->find("error")) return "<" + r.stdout_data + ">";
    EXPECT_EQ(*v->find("error")->find("code")->as_string(), "term_suggestions_error");
    return *v->find("error")->find("message")->as_string();
  }

  test::FakeServer openai_;
};

TEST_F(TermSuggestionsCommand, AnswersFromStandardInput) {
  const auto r = suggest(request("Cubernetes runs " + std::string(60000 - 16, 'x')));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  EXPECT_EQ(r.stdout_data, R"({"candidates":[{"original":"Cubernetes","suggestion":"Kubernetes"}]})" "\n");
  EXPECT_EQ(openai_.request_count(), 1u);
}

TEST_F(TermSuggestionsCommand, RefusesBadInputBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string stdin_data;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "Invalid term input"},
      {"not JSON", "hello", "Invalid term input"},
      {"60001-byte transcript", request("Cubernetes " + std::string(60001 - 11, 'x')),
       "Invalid term suggestion input."},
      {"over the input limit", std::string(361025, ' '), "Term input is too large"},
  };
  for (const auto& c : cases) {
    const auto r = suggest(c.stdin_data);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(error_message(r), c.message) << c.name;
  }
  EXPECT_EQ(openai_.request_count(), 0u);
}

}  // namespace
}  // namespace vd::e2e
