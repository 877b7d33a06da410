// The loopback services of the import comparison (bench/import_compare.sh), in a process of
// their own so that the engine is measured alone: the OpenAI fake answers every transcription
// at once with a fixed sentence and every summary request with a fixed title, and the pyannote
// fake stands by for the user's second key. Prints the two base addresses on one line, then
// serves until its standard input closes.
//
//   bench_import_fakes

#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_openai.hpp"
#include "support/fake_pyannote.hpp"
#include "support/responses_answer.hpp"

int main() {
  vd::test::FakeOpenAi openai;
  vd::test::FakePyannote pyannote;
  openai.answer_transcription(200, R"({"text":"this is a test of the speech recognizer on this computer"})");
  openai.server().route("POST", "/v1/responses", [](const vd::test::ReceivedRequest&, httplib::Response& res) {
    vd::test::reply_json(res, 200,
                         vd::test::responses_text(
                             R"({"title":"Speech test","summary":"A test.","outline":[{"segment_index":0,"heading":"Test"}]})"));
  });
  std::printf("%s %s\n", openai.base_url().c_str(), pyannote.base_url().c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
