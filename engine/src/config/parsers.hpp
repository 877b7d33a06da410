#pragma once
// The value parsers of the configuration keys. Each takes one raw entry and the key it
// reports under, and returns the value or one validation error.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "config/config.hpp"

namespace vd::config {


Result<bool, ConfigValidationError> parse_bool(const RawEntry& e, std::string_view name);
Result<uint64_t, ConfigValidationError> parse_positive_integer(const RawEntry& e, std::string_view name);
Result<double, ConfigValidationError> parse_unit_interval(const RawEntry& e, std::string_view name);
Result<double, ConfigValidationError> parse_negative_decibel(const RawEntry& e, std::string_view name);
Result<std::filesystem::path, ConfigValidationError> parse_absolute_path(const RawEntry& e, std::string_view name);
// An absent entry gives ja.
Result<OutputLanguage, ConfigValidationError> parse_output_language(const RawEntry* e, std::string_view name);
Result<TranscriptionLanguage, ConfigValidationError> parse_transcription_language(const RawEntry& e);
Result<TranscriptionPipeline, ConfigValidationError> parse_transcription_pipeline(const RawEntry& e);
// An absent entry gives cloud.
Result<ModelProvider, ConfigValidationError> parse_model_provider(const RawEntry* e, std::string_view name);
Result<ProcessingMode, ConfigValidationError> parse_processing_mode(const RawEntry* e);

// Decimal floating-point text: optional sign, digits with an optional point, optional
// exponent; also the words inf, infinity and nan (any letter case). Empty when malformed.
std::optional<double> parse_decimal_float(std::string_view text);

}  // namespace vd::config
