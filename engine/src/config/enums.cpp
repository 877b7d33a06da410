#include "config/enums.hpp"

namespace vd::config {

std::string_view text_of(ProcessingMode v) { return v == ProcessingMode::Byok ? "byok" : "cloud"; }
std::string_view text_of(ModelProvider v) { return v == ModelProvider::Apple ? "apple" : "cloud"; }
std::string_view text_of(DiarizationProvider v) { return v == DiarizationProvider::Community ? "community" : "cloud"; }
std::string_view text_of(TranscriptionPipeline) { return "separated"; }
std::string_view text_of(OutputLanguage v) { return v == OutputLanguage::En ? "en" : "ja"; }
std::string_view text_of(ProcessingDestination v) { return v == ProcessingDestination::Local ? "local" : "cloud"; }

const json::EnumDesc& json_describe(json::Tag<ProcessingMode>) {
  static const auto d = json::enumeration<ProcessingMode>(
      "ProcessingMode", {{ProcessingMode::Cloud, "cloud"}, {ProcessingMode::Byok, "byok"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<ModelProvider>) {
  static const auto d = json::enumeration<ModelProvider>(
      "ModelProvider", {{ModelProvider::Cloud, "cloud"}, {ModelProvider::Apple, "apple"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<DiarizationProvider>) {
  static const auto d = json::enumeration<DiarizationProvider>(
      "DiarizationProvider", {{DiarizationProvider::Cloud, "cloud"}, {DiarizationProvider::Community, "community"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<ProcessingDestination>) {
  static const auto d = json::enumeration<ProcessingDestination>(
      "ProcessingDestination", {{ProcessingDestination::Local, "local"}, {ProcessingDestination::Cloud, "cloud"}});
  return d;
}

}  // namespace vd::config
