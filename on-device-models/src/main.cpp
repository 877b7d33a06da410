// viduza-dazo-apple-models: answers one on-device speech or language-model request per run.
//   viduza-dazo-apple-models <request.json> <result.json>

#include "helper.hpp"
#include "language_model.hpp"
#include "pocketsphinx_recognizer.hpp"

int main(int argc, char** argv) {
  vd::ondevice::PocketSphinxRecognizer speech;
  vd::ondevice::NoLanguageModel model;
  return vd::ondevice::run_helper(argc, argv, speech, model);
}
