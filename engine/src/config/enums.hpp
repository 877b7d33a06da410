#pragma once
// Enumerations of the engine configuration and their configuration texts.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "domain/language.hpp"

namespace vd::config {

// "cloud": the product's cloud service; "byok": the user's own API keys.
enum class ProcessingMode { Cloud, Byok };
// Speech recognition and summary providers: "cloud" or "apple" (on-device models).
enum class ModelProvider { Cloud, Apple };
// "cloud" or "community" (the local diarizer).
enum class DiarizationProvider { Cloud, Community };
// "separated" is the only pipeline; "legacy" is read as separated.
enum class TranscriptionPipeline { Separated };
enum class OutputLanguage { Ja, En };
// The value of `processing_location` in settings.json.
enum class ProcessingDestination { Local, Cloud };

std::string_view text_of(ProcessingMode v);
std::string_view text_of(ModelProvider v);
std::string_view text_of(DiarizationProvider v);
std::string_view text_of(TranscriptionPipeline v);
std::string_view text_of(OutputLanguage v);
std::string_view text_of(ProcessingDestination v);

// JSON forms: a string holding the text, or an object whose only key is the text with a
// null value.
const json::EnumDesc& json_describe(json::Tag<ProcessingMode>);
const json::EnumDesc& json_describe(json::Tag<ModelProvider>);
const json::EnumDesc& json_describe(json::Tag<DiarizationProvider>);
const json::EnumDesc& json_describe(json::Tag<ProcessingDestination>);

// The language of a transcription: automatic detection or one language code.
using TranscriptionLanguage = domain::TranscriptionLanguage;

}  // namespace vd::config
