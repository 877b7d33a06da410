// The spoken-words speech service on 127.0.0.1, for tracing an import by hand:
//   spoken_words_server FILE.m4a SENTENCES.tsv HEARD.tsv
// decodes the file as the engine does, takes the sentences ("start_ms<TAB>end_ms<TAB>text"
// lines), prints the service's base address (for VIDUZA_DAZO_OPENAI_BASE_URL) and serves
// until its standard input ends; then writes each clip it heard as "start_ms<TAB>end_ms<TAB>
// located<TAB>text", in the order answered.

#include <fstream>
#include <iostream>
#include <sstream>

#include "adapters/voice_memo/voice_memo.hpp"
#include "support/spoken_words.hpp"
#include "support/wav_bytes.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: spoken_words_server FILE.m4a SENTENCES.tsv HEARD.tsv\n";
    return 2;
  }
  auto decoded = vd::adapters::voice_memo::decode_voice_memo(argv[1], std::chrono::hours(2));
  if (!decoded) {
    std::cerr << decoded.error().text() << "\n";
    return 1;
  }
  const auto& bytes = decoded->audio.bytes;
  auto samples = vd::test::wav_samples(std::string(bytes.begin(), bytes.end()));
  if (!samples) return 1;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> sentences;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::uint64_t start = 0, end = 0;
    std::string text;
    if (fields >> start >> end && std::getline(fields >> std::ws, text)) sentences.emplace_back(start, end, text);
  }
  vd::test::SpokenWords service(std::move(*samples), 16000, vd::test::words_of_sentences(sentences));
  vd::test::FakeOpenAi openai;
  service.serve(openai);
  std::cout << openai.base_url() << std::endl;
  for (std::string ignored; std::getline(std::cin, ignored);) {
  }
  std::ofstream out(argv[3]);
  for (const auto& clip : service.heard())
    out << clip.start_ms << '\t' << clip.end_ms << '\t' << clip.located << '\t' << clip.text << '\n';
  return 0;
}
