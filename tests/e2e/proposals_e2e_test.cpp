// The JSON-on-standard-input proposal commands, answered through loopback fakes of OpenAI and
// of the classification service.

#include <fstream>

#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/fake_server.hpp"
#include "support/responses_answer.hpp"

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


// Registered speakers "alex" (Alex Sample) and "bo" (Bo Lee), the calendar-linked id
// "alex_sample", and fakes: OpenAI splits every name into Alex Sample; the classifier matches
// every attendee to the first registered speaker and calls the scene online.
class ProposalCommands : public Engine {
 protected:
  void SetUp() override {
    const fs::path speakers = home() / "s" / "speakers";
    fs::create_directories(speakers);
    std::ofstream(speakers / "names.json")
        << R"({"speakers":{"alex":{"display_name":"Alex Sample"},"bo":{"display_name":"Bo Lee"}}})";
    std::ofstream(speakers / "alex.wav") << "RIFF";
    std::ofstream(speakers / "bo.wav") << "RIFF";
    std::ofstream(speakers / "calendar-identities.json") << R"({"identities":{"p1":{"speaker_id":"alex_sample"}}})";
    write_config("RIVIREZO_API_KEY=rk-e2e\n");

    openai_.route("POST", "/v1/responses", [this](const test::ReceivedRequest&, httplib::Response& res) {
      test::reply_json(res, 200, name_answer_);
    });
    classifier_.route("POST", "/v1/systemone", [](const test::ReceivedRequest& req, httplib::Response& res) {
      auto body = json::parse(req.body);
      json::Object answers;
      for (const auto& [key, question] : *body->find("questions")->as_object()) {
        json::Object probabilities;
        for (const auto& [option, text] : *question.find("criteria")->as_object()) {
          probabilities.emplace(option, json::Value(0.0));
        }
        const std::string chosen = key == "scene" ? "online" : "s0";
        probabilities[chosen] = json::Value(0.95);
        probabilities["uncertain"] = json::Value(0.05);
        answers.emplace(key, json::Value(json::Object{{"choice", json::Value(chosen)},
                                                      {"probabilities", json::Value(std::move(probabilities))},
                                                      {"confidence", json::Value(0.9)}}));
      }
      test::reply_json(res, 200,
                       json::Value(json::Object{{"model", json::Value("jev-1.13.0")},
                                                {"answers", json::Value(std::move(answers))}})
                           .to_compact());
    });
  }
  void write_config(const std::string& extra) {
    std::ofstream(config(), std::ios::trunc) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                                             << "VIDUZA_DAZO_PROCESSING_MODE=byok\nOPENAI_API_KEY=sk-e2e\n"
                                             << extra;
  }
  fs::path config() const { return home() / "engine.env"; }
  SubprocessResult command(const std::string& name, const std::string& stdin_data) {
    return run_with_stdin({"--config", config().string(), name}, stdin_data,
                          {"VIDUZA_DAZO_OPENAI_BASE_URL=" + openai_.base_url(),
                           "VIDUZA_DAZO_RIVIREZO_BASE_URL=" + classifier_.base_url()});
  }
  // The message of the error record with `code`.
  static std::string error_message(const SubprocessResult& r, const std::string& code) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stderr_data, "");
    auto v = json::parse(r.stdout_data);
    if (!v || !v->find("error")) return "<" + r.stdout_data + ">";
    EXPECT_EQ(*v->find("error")->find("code")->as_string(), code);
    return *v->find("error")->find("message")->as_string();
  }
  // `json` followed by spaces up to exactly `size` bytes.
  static std::string padded(std::string json, std::size_t size) {
    json.append(size - json.size(), ' ');
    return json;
  }

  test::FakeServer openai_;
  test::FakeServer classifier_;
  std::string name_answer_ = test::responses_text(
      R"({"status":"suggested","firstname":"Alex","lastname":"Sample","japanese_name":"","warnings":[]})");
};

TEST_F(ProposalCommands, NameProposalAtTheInputLimit) {
  const std::string request = R"({"name":"Alex Sample","email":"alex@example.com"})";
  const auto r = command("name-proposal", padded(request, 4096));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  EXPECT_EQ(r.stdout_data,
            R"({"components":{"firstname":"Alex","japanese_name":"","lastname":"Sample","status":"suggested","warnings":[]},)"
            R"("display_name_en":"Alex Sample","display_name_ja":"Alex Sample","suggested_id":"alex_sample_2"})"
            "\n");
  ASSERT_EQ(openai_.request_count(), 1u);
  EXPECT_EQ(openai_.requests()[0].header("Authorization"), "Bearer sk-e2e");

  const auto over = command("name-proposal", padded(request, 4097));
  EXPECT_EQ(error_message(over, "name_proposal_error"), "Invalid or unavailable name input");
  EXPECT_EQ(openai_.request_count(), 1u);
}

TEST_F(ProposalCommands, NameProposalRefusalsAndSilentFailures) {
  const std::string request = R"({"name":"Alex Sample","email":""})";
  EXPECT_EQ(error_message(command("name-proposal", ""), "name_proposal_error"), "Invalid or unavailable name input");
  EXPECT_EQ(error_message(command("name-proposal", R"({"name":"Al","email":"","x":1})"), "name_proposal_error"),
            "Invalid or unavailable name input");

  // A blank name is refused before the configuration is read.
  fs::remove(config());
  EXPECT_EQ(error_message(command("name-proposal", R"({"name":"  ","email":""})"), "name_proposal_error"),
            "Invalid or unavailable name input");
  const std::string missing_config = error_message(command("name-proposal", request), "name_proposal_error");
  EXPECT_NE(missing_config, "Invalid or unavailable name input");
  EXPECT_NE(missing_config.find("VIDUZA_DAZO_STORAGE_ROOT"), std::string::npos) << missing_config;
  EXPECT_EQ(openai_.request_count(), 0u);

  write_config("");
  const std::string generation = "Could not suggest a name. Continue manually or try again.";
  for (const std::string& answer :
       {test::responses_answer("incomplete", {{"output_text", R"({"status":"suggested","firstname":"Alex","lastname":"Sample","japanese_name":"","warnings":[]})"}}),
        test::responses_answer("completed", {{"refusal", "I can't help with that."}}),
        test::responses_text(R"({"status":"suggested","firstname":"Unknown","lastname":"Speaker","japanese_name":"","warnings":[]})"),
        std::string(32001, ' ')}) {
    name_answer_ = answer;
    EXPECT_EQ(error_message(command("name-proposal", request), "name_proposal_error"), generation);
  }
  EXPECT_EQ(openai_.request_count(), 4u);
}

TEST_F(ProposalCommands, PersonProposalDefaultsAndMatches) {
  const auto defaults = command("person-proposal", R"({"person":{"name":" Alex Sample ","email":""},"match_existing":false})");
  ASSERT_EQ(defaults.exit_code, 0) << defaults.stdout_data;
  EXPECT_EQ(defaults.stdout_data,
            R"({"display_name":"Alex Sample","match_status":"manual","speaker_id":null,"suggested_id":"alex_sample_2"})" "\n");
  EXPECT_EQ(classifier_.request_count(), 0u);

  const auto matched = command("person-proposal", R"({"person":{"name":"Alexander Sample","email":"as@x.org"},"match_existing":true})");
  ASSERT_EQ(matched.exit_code, 0) << matched.stdout_data;
  EXPECT_EQ(matched.stdout_data,
            R"({"display_name":"Alexander Sample","match_status":"suggested","speaker_id":"alex","suggested_id":"alexander_sample"})" "\n");
  ASSERT_EQ(classifier_.request_count(), 1u);
  EXPECT_EQ(classifier_.requests()[0].header("Authorization"), "Bearer rk-e2e");

  EXPECT_EQ(error_message(command("person-proposal", padded(R"({"person":{"name":"A","email":""},"match_existing":false})", 256001)),
                          "person_proposal_error"),
            "Person input too large");
  const auto at_limit =
      command("person-proposal", padded(R"({"person":{"name":"A","email":""},"match_existing":false})", 256000));
  EXPECT_EQ(at_limit.exit_code, 0) << at_limit.stdout_data;
}

TEST_F(ProposalCommands, PersonProposalWithoutAClassifierAnswer) {
  const std::string asks_match = R"({"person":{"name":"Alex","email":""},"match_existing":true})";
  classifier_.route("POST", "/v1/systemone", [](const test::ReceivedRequest&, httplib::Response& res) { res.status = 503; });
  EXPECT_EQ(error_message(command("person-proposal", asks_match), "person_proposal_error"),
            "Could not suggest conversation settings; use the current settings or try again.");
  EXPECT_EQ(classifier_.request_count(), 1u);

  // Without any classifier key, defaults are still proposed: no classifier is needed for them.
  write_config("");
  const auto defaults = command("person-proposal", R"({"person":{"name":"Alex","email":""},"match_existing":false})");
  EXPECT_EQ(defaults.exit_code, 0) << defaults.stdout_data;
  EXPECT_EQ(classifier_.request_count(), 1u);
  EXPECT_NE(error_message(command("person-proposal", "[1"), "person_proposal_error"), "");
}

TEST_F(ProposalCommands, CandidateSettingsProposesMatchedSpeakers) {
  const std::string request =
      R"({"candidate":{"id":"c1","title":"Weekly","start_ms":0,"end_ms":1,"basis":"calendar","provisional":false,)"
      R"("sources":[{"source":"microphone"}],"context":{"attendees":[{"name":"Alex","email":"a@x.org"}],"location":"","online_meeting":true}},)"
      R"("settings":{"pipeline":"default","keywords":[],"applications":[],)"
      R"("microphone":{"mode":"diarize","max_speakers":null,"output_filter":{"mode":"all"}}}})";
  const auto r = command("candidate-settings", request);
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  auto v = json::parse(r.stdout_data);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("applied")->to_compact(), "true");
  EXPECT_EQ(v->find("matched_speakers")->to_compact(), R"(["alex"])");
  EXPECT_EQ(v->find("unresolved")->to_compact(), "0");
  // Online without an application source decides no situation; the microphone identifies the match.
  EXPECT_EQ(v->find("settings")->find("microphone")->find("identification")->to_compact(),
            R"({"additional_speakers":["alex"],"mode":"selected"})");

  EXPECT_EQ(error_message(command("candidate-settings", std::string(256001, ' ')), "candidate_settings_error"),
            "Candidate input too large");
  const std::string not_json = error_message(command("candidate-settings", ""), "candidate_settings_error");
  EXPECT_FALSE(not_json.empty());
  EXPECT_EQ(classifier_.request_count(), 1u);
}

}  // namespace
}  // namespace vd::e2e
