// Transcription presets: the JSON forms of sources, filters, applications, echo cancellation,
// processing choices, situations, settings and presets; validation; resolution of situations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "domain/transcription_preset.hpp"
#include "support/json_expect.hpp"

namespace {
namespace json = vd::json;
using namespace vd::domain;
using Names = std::vector<std::string>;

// Errors are written "error: " + the reader's message without position.
using vd::test::ReadWriteCase;
using vd::test::strip_position;

template <class T>
std::string read_then_write(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r.ok() ? json::to_compact(*r) : "error: " + strip_position(r.error().message);
}

template <class T>
void check_cases(std::initializer_list<ReadWriteCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(read_then_write<T>(c.input), c.expected) << c.input;
}

template <class T>
T read(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(*r) : T{};
}

constexpr const char* kAllDiarize =
    R"({"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,"output_filter":{"mode":"all"}})";

// ---- PresetSource and PresetFilter ---------------------------------------------------------

TEST(PresetSource, ReadsAndWritesEachMode) {
  check_cases<PresetSource>({
      {R"({"mode":"plain"})", R"({"mode":"plain"})"},
      {R"(["plain"])", R"({"mode":"plain"})"},
      {R"({"speaker_id":"me","mode":"fixed"})", R"({"mode":"fixed","speaker_id":"me"})"},
      {R"({"mode":"fixed","speaker_id":""})", R"({"mode":"fixed","speaker_id":""})"},
      {R"(["fixed","me"])", R"({"mode":"fixed","speaker_id":"me"})"},
      {R"({"mode":"diarize","output_filter":{"mode":"all"}})", kAllDiarize},
      {R"({"mode":"diarize","known_speakers":[],"output_filter":{"mode":"all"}})", kAllDiarize},
      {R"({"mode":"diarize","known_speakers":["a","b"],"output_filter":{"mode":"all"}})",
       R"({"mode":"diarize","identification":{"mode":"selected","additional_speakers":["a","b"]},)"
       R"("max_speakers":null,"output_filter":{"mode":"all"}})"},
      {R"({"output_filter":{"mode":"all"},"max_speakers":0,"mode":"diarize"})",
       R"({"mode":"diarize","identification":{"mode":"all"},"max_speakers":0,"output_filter":{"mode":"all"}})"},
      {R"({"mode":"diarize","max_speakers":18446744073709551615,"output_filter":{"mode":"all"}})",
       R"({"mode":"diarize","identification":{"mode":"all"},"max_speakers":18446744073709551615,)"
       R"("output_filter":{"mode":"all"}})"},
      {R"(["diarize",[],null,["all"]])", kAllDiarize},
      // Filters: number tags inside the buffered body, further keys beside "all", array forms.
      {R"({"mode":"diarize","output_filter":{"mode":1,"speakers":["x"]}})",
       R"({"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,)"
       R"("output_filter":{"mode":"include","speakers":["x"]}})"},
      {R"({"mode":"diarize","output_filter":{"mode":"all","speakers":["x"],"note":1}})", kAllDiarize},
      {R"({"mode":"diarize","output_filter":["exclude",[]]})",
       R"({"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,)"
       R"("output_filter":{"mode":"exclude","speakers":[]}})"},
  });
}

TEST(PresetSource, ReaderMessages) {
  check_cases<PresetSource>({
      {"\"plain\"", "error: invalid type: string \"plain\", expected internally tagged enum PresetSource"},
      {"0", "error: invalid type: integer `0`, expected internally tagged enum PresetSource"},
      {"null", "error: invalid type: null, expected internally tagged enum PresetSource"},
      {"{}", "error: missing field `mode`"},
      {"[]", "error: missing field `mode`"},
      {R"({"mode":"Plain"})", "error: unknown variant `Plain`, expected one of `plain`, `fixed`, `diarize`"},
      {R"({"mode":"plain","mode":"plain"})", "error: duplicate field `mode`"},
      {R"({"mode":0})", "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"mode":"plain","speaker_id":"me"})", "error: unknown field `speaker_id`, there are no fields"},
      {R"(["plain","me"])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"mode":"fixed"})", "error: missing field `speaker_id`"},
      {R"({"mode":"fixed","speaker_id":"me","max_speakers":2})",
       "error: unknown field `max_speakers`, expected `speaker_id`"},
      {R"(["fixed"])", "error: invalid length 0, expected struct variant PresetSource::Fixed with 1 element"},
      {R"({"mode":"diarize"})", "error: missing field `output_filter`"},
      {R"({"mode":"diarize","output_filter":null})",
       "error: invalid type: null, expected internally tagged enum PresetFilter"},
      {R"({"mode":"diarize","identification":[],"known_speakers":[],"output_filter":{"mode":"all"}})",
       "error: duplicate field `identification`"},
      {R"({"mode":"diarize","identification":null,"output_filter":{"mode":"all"}})",
       "error: data did not match any variant of untagged enum Input"},
      {R"({"mode":"diarize","max_speakers":-1,"output_filter":{"mode":"all"}})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"mode":"diarize","max_speakers":2.5,"output_filter":{"mode":"all"}})",
       "error: invalid type: floating point `2.5`, expected u64"},
      {R"({"mode":"diarize","max_speakers":"2","output_filter":{"mode":"all"}})",
       "error: invalid type: string \"2\", expected u64"},
      {R"(["diarize"])", "error: invalid length 1, expected struct variant PresetSource::Diarize with 3 elements"},
      {R"(["diarize",{"mode":"all"}])",
       "error: invalid length 1, expected struct variant PresetSource::Diarize with 3 elements"},
      {R"(["diarize",{"mode":"all"},null])",
       "error: invalid length 2, expected struct variant PresetSource::Diarize with 3 elements"},
      {R"(["diarize",[],null,["all"],1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"mode":"diarize","output_filter":{"mode":3}})",
       "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"mode":"diarize","output_filter":{"mode":"include","speakers":["x"],"note":1}})",
       "error: unknown field `note`, expected `speakers`"},
      {R"({"mode":"diarize","output_filter":{"mode":"include"}})", "error: missing field `speakers`"},
      {R"({"mode":"diarize","output_filter":{"speakers":[]}})", "error: missing field `mode`"},
      {R"({"mode":"diarize","output_filter":{"mode":"all","mode":"all"}})", "error: duplicate field `mode`"},
      {R"({"mode":"diarize","output_filter":{"mode":"Include","speakers":[]}})",
       "error: unknown variant `Include`, expected one of `all`, `include`, `exclude`"},
      {R"({"mode":"diarize","output_filter":["all",1]})", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"mode":"diarize","output_filter":["include"]})",
       "error: invalid length 0, expected struct variant PresetFilter::Include with 1 element"},
      {R"({"mode":"diarize","output_filter":["exclude"]})",
       "error: invalid length 0, expected struct variant PresetFilter::Exclude with 1 element"},
      {R"({"mode":"diarize","output_filter":"all"})",
       "error: invalid type: string \"all\", expected internally tagged enum PresetFilter"},
  });
}

TEST(PresetSource, BodyErrorsCarryAPositionOnlyWhenNested) {
  // The body is read after the whole object; alone it is the whole document, so no position.
  EXPECT_EQ(json::from_text<PresetSource>(R"({"mode":"fixed"})").error().message, "missing field `speaker_id`");
  const std::string nested = R"({"pipeline":"default","keywords":[],"microphone":{"mode":"fixed"},"applications":[]})";
  const std::string message = json::from_text<PresetSettings>(nested).error().message;
  EXPECT_TRUE(message.starts_with("missing field `speaker_id` at line 1 column ")) << message;
  const auto column = std::stoul(message.substr(message.rfind(' ') + 1));
  EXPECT_GE(column, nested.find("},\"applications\"") + 1);
}

// The unknown-key list of a diarize body names the second key `known_speakers` as well.
TEST(PresetSource, UnknownDiarizeKeyListsTheSecondName) {
  EXPECT_EQ(read_then_write<PresetSource>(R"({"mode":"diarize","output_filter":{"mode":"all"},"x":1})"),
            "error: unknown field `x`, expected one of `identification`, `known_speakers`, `max_speakers`, "
            "`output_filter`");
}

TEST(PresetSource, ValueTreeOrder) {
  EXPECT_EQ(json::to_value(read<PresetSource>(kAllDiarize)).to_compact(),
            R"({"identification":{"mode":"all"},"max_speakers":null,"mode":"diarize","output_filter":{"mode":"all"}})");
  EXPECT_EQ(json::to_value(PresetSource::fixed("me")).to_compact(), R"({"mode":"fixed","speaker_id":"me"})");
  auto from_tree = json::from_value<PresetSource>(*json::parse(R"({"speaker_id":"me","mode":"fixed"})"));
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(*from_tree, PresetSource::fixed("me"));
}

TEST(PresetSource, SpeakerIdsAndEquality) {
  const PresetSource both =
      PresetSource::diarize(SpeakerCandidates::selected({"a", "b"}), std::nullopt, {PresetFilter::Include{{"b", "c"}}});
  EXPECT_EQ(both.speaker_ids(), (std::vector<std::string_view>{"a", "b", "b", "c"}));
  EXPECT_EQ(PresetSource::diarize(SpeakerCandidates::all(), 2, {PresetFilter::Exclude{{"c"}}}).speaker_ids(),
            (std::vector<std::string_view>{"c"}));
  EXPECT_TRUE(PresetSource::diarize(SpeakerCandidates::selected({})).speaker_ids().empty());
  EXPECT_TRUE(PresetSource::plain().speaker_ids().empty());
  EXPECT_EQ(PresetSource::fixed("").speaker_ids(), (std::vector<std::string_view>{""}));

  EXPECT_NE(PresetSource::diarize(SpeakerCandidates::all(), {}, {PresetFilter::Include{{"a", "b"}}}),
            PresetSource::diarize(SpeakerCandidates::all(), {}, {PresetFilter::Include{{"b", "a"}}}));
  EXPECT_NE(PresetSource::diarize(SpeakerCandidates::all(), {}, {PresetFilter::Include{{"a"}}}),
            PresetSource::diarize(SpeakerCandidates::all(), {}, {PresetFilter::Exclude{{"a"}}}));
  EXPECT_NE(PresetSource::diarize(SpeakerCandidates::selected({})), PresetSource::diarize(SpeakerCandidates::all()));
  EXPECT_EQ(read<PresetSource>(R"({"mode":"diarize","max_speakers":null,"output_filter":{"mode":"all"}})"),
            read<PresetSource>(R"({"mode":"diarize","output_filter":{"mode":"all"}})"));
  EXPECT_NE(PresetSource::fixed("a"), PresetSource::fixed("A"));
}

// ---- applications, echo cancellation, enumerations, processing snapshot ------------------

TEST(PresetApplication, JsonForms) {
  check_cases<PresetApplication>({
      {R"({"speaker":{"mode":"plain"},"bundle_id":""})", R"({"bundle_id":"","speaker":{"mode":"plain"}})"},
      {R"(["b",["fixed","me"]])", R"({"bundle_id":"b","speaker":{"mode":"fixed","speaker_id":"me"}})"},
      {R"({"bundle_id":"b"})", "error: missing field `speaker`"},
      {"{}", "error: missing field `bundle_id`"},
      {R"({"bundle_id":"b","speaker":{"mode":"plain"},"x":null})",
       "error: unknown field `x`, expected `bundle_id` or `speaker`"},
      {R"({"bundle_id":"b","bundle_id":"c"})", "error: duplicate field `bundle_id`"},
      {"[]", "error: invalid length 0, expected struct PresetApplication with 2 elements"},
      {R"(["b"])", "error: invalid length 1, expected struct PresetApplication with 2 elements"},
      {R"(["b",["plain"],1])", "error: trailing characters"},
      {"\"b\"", "error: invalid type: string \"b\", expected struct PresetApplication"},
      {R"({"bundle_id":"b","speaker":{"mode":"loud"}})",
       "error: unknown variant `loud`, expected one of `plain`, `fixed`, `diarize`"},
  });
}

TEST(MicrophoneEchoCancellation, JsonForms) {
  check_cases<MicrophoneEchoCancellation>({
      {R"({"reference_applications":[]})", R"({"reference_applications":[]})"},
      {R"([["a","a"]])", R"({"reference_applications":["a","a"]})"},
      {"{}", "error: missing field `reference_applications`"},
      {R"({"reference_applications":[],"x":null})", "error: unknown field `x`, expected `reference_applications`"},
      {"[]", "error: invalid length 0, expected struct MicrophoneEchoCancellation with 1 element"},
      {"true", "error: invalid type: boolean `true`, expected struct MicrophoneEchoCancellation"},
  });
}

TEST(MicrophoneEchoCancellation, Validate) {
  struct V {
    Names list;
    bool ok;
  };
  const V cases[] = {
      {{"a"}, true},
      {{"1", "2", "3", "4", "5", "6", "7", "8"}, true},
      {{" a", "a"}, true},
      {{"a", "A"}, true},
      {{"a", "a "}, true},
      {{}, false},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, false},
      {{""}, false},
      {{" \t "}, false},
      {{"\xE3\x80\x80"}, false},
      {{"a\tb"}, false},
      {{"a\n"}, false},
      {{"a\xC2\x85" "b"}, false},  // U+0085
      {{"a\x7f"}, false},
      {{"a", "b", "a"}, false},
  };
  for (const auto& c : cases) {
    auto r = MicrophoneEchoCancellation{c.list}.validate();
    EXPECT_EQ(r.ok(), c.ok) << json::to_compact(c.list);
    if (!r.ok()) {
      EXPECT_EQ(r.error().text(), "Choose one to eight distinct reference applications for echo cancellation.");
    }
  }
}

TEST(ProcessingChoices, Enumerations) {
  check_cases<CloudAsrMode>({
      {"\"lite_ja\"", "\"lite_ja\""},
      {R"({"lite_ja":null})", "\"lite_ja\""},
      {"\"Lite_ja\"", "error: unknown variant `Lite_ja`, expected `quality` or `lite_ja`"},
      {"null", "error: expected value"},
  });
  check_cases<ProcessingLocation>({
      {"\"local\"", "\"local\""},
      {"\"CLOUD\"", "error: unknown variant `CLOUD`, expected one of `default`, `local`, `cloud`"},
  });
  check_cases<PresetPipeline>({
      {"\"legacy\"", "\"separated\""},
      {"\"separated\"", "\"separated\""},
      {R"({"legacy":null})", "\"separated\""},
      {"\"default\"", "\"default\""},
      {"\"Legacy\"", "error: unknown variant `Legacy`, expected one of `default`, `legacy`, `separated`"},
  });
  EXPECT_EQ(json::from_value<ProcessingLocation>(json::Value()).error().message,
            "invalid type: null, expected string or map");
  EXPECT_EQ(json::to_debug(PresetPipeline::Separated), "Separated");
}

TEST(ProcessingSnapshot, JsonForms) {
  constexpr const char* kQuality =
      R"({"requested":"local","transcription_provider":"apple","summary_provider":"apple",)"
      R"("diarization_provider":"community","processing_mode":"byok"})";
  check_cases<ProcessingSnapshot>({
      {R"({"processing_mode":"byok","diarization_provider":"community","summary_provider":"apple",)"
       R"("transcription_provider":"apple","requested":"local","extra":{"x":[1]}})",
       kQuality},
      {R"({"cloud_asr_mode":"quality","requested":"local","transcription_provider":"apple",)"
       R"("summary_provider":"apple","diarization_provider":"community","processing_mode":"byok"})",
       kQuality},
      {R"(["lite_ja","cloud","x","y","z","w"])",
       R"({"cloud_asr_mode":"lite_ja","requested":"cloud","transcription_provider":"x","summary_provider":"y",)"
       R"("diarization_provider":"z","processing_mode":"w"})"},
      {"{}", "error: missing field `requested`"},
      {R"({"requested":"cloud"})", "error: missing field `transcription_provider`"},
      {R"({"requested":"cloud","transcription_provider":"a","summary_provider":"b","diarization_provider":"c"})",
       "error: missing field `processing_mode`"},
      {R"({"cloud_asr_mode":null,"requested":"cloud"})", "error: expected value"},
      {"[]", "error: invalid length 1, expected struct ProcessingSnapshot with 6 elements"},
      {R"(["quality"])", "error: invalid length 1, expected struct ProcessingSnapshot with 6 elements"},
      {R"(["quality","cloud","a","b"])", "error: invalid length 4, expected struct ProcessingSnapshot with 6 elements"},
      {"1", "error: invalid type: integer `1`, expected struct ProcessingSnapshot"},
  });
  const ProcessingSnapshot lite{CloudAsrMode::LiteJa, ProcessingLocation::Cloud, "cloud", "cloud", "cloud", "cloud"};
  EXPECT_EQ(json::to_pretty(lite),
            "{\n  \"cloud_asr_mode\": \"lite_ja\",\n  \"requested\": \"cloud\",\n  \"transcription_provider\": \"cloud\",\n"
            "  \"summary_provider\": \"cloud\",\n  \"diarization_provider\": \"cloud\",\n  \"processing_mode\": \"cloud\"\n}");
  EXPECT_EQ(json::to_value(lite).to_compact(),
            R"({"cloud_asr_mode":"lite_ja","diarization_provider":"cloud","processing_mode":"cloud",)"
            R"("requested":"cloud","summary_provider":"cloud","transcription_provider":"cloud"})");
  auto tree = json::parse(R"({"cloud_asr_mode":null,"requested":"cloud","transcription_provider":"a",)"
                          R"("summary_provider":"b","diarization_provider":"c","processing_mode":"d"})");
  EXPECT_EQ(json::from_value<ProcessingSnapshot>(*tree).error().message,
            "invalid type: null, expected string or map");
}

// ---- situations ------------------------------------------------------------------------

constexpr const char* kOnlineSituation =
    R"({"kind":"online","listening":"speakers","local_presence":"alone","applications":[],"local_speakers":[],)"
    R"("remote_speakers":[],"customized_sources":[]})";

TEST(PresetSituation, JsonForms) {
  check_cases<PresetSituation>({
      {kOnlineSituation,
       R"({"version":1,"kind":"online","listening":"speakers","local_presence":"alone","applications":[],)"
       R"("local_speakers":[],"remote_speakers":[],"customized_sources":[]})"},
      {R"([2,"memo","unknown","alone",[],["me"],[],[]])",
       R"({"version":2,"kind":"memo","listening":"unknown","local_presence":"alone","applications":[],)"
       R"("local_speakers":["me"],"remote_speakers":[],"customized_sources":[]})"},
      {R"({"version":7,"kind":"media","listening":"headphones","local_presence":"group","applications":["b","a","b"],)"
       R"("local_speakers":[],"remote_speakers":[],"customized_sources":["microphone"]})",
       R"({"version":7,"kind":"media","listening":"headphones","local_presence":"group","applications":["b","a","b"],)"
       R"("local_speakers":[],"remote_speakers":[],"customized_sources":["microphone"]})"},
      {R"({"version":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"version":2.0})", "error: invalid type: floating point `2.0`, expected u32"},
      {R"({"version":2})", "error: missing field `kind`"},
      {R"({"kind":"online","listening":"speakers","local_presence":"alone","applications":[],"local_speakers":[],)"
       R"("remote_speakers":[]})",
       "error: missing field `customized_sources`"},
      {R"({"kind":"online","listening":"speakers","local_presence":"alone","applications":[],"local_speakers":[],)"
       R"("remote_speakers":[],"customized_sources":[],"note":null})",
       "error: unknown field `note`, expected one of `version`, `kind`, `listening`, `local_presence`, "
       "`applications`, `local_speakers`, `remote_speakers`, `customized_sources`"},
      {R"({"kind":"in-person"})", "error: unknown variant `in-person`, expected one of `online`, `in_person`, `memo`, `media`"},
      {R"({"kind":"Online"})", "error: unknown variant `Online`, expected one of `online`, `in_person`, `memo`, `media`"},
      {R"({"kind":"online","listening":"speaker"})",
       "error: unknown variant `speaker`, expected one of `headphones`, `speakers`, `unknown`"},
      {R"({"local_presence":"solo"})", "error: unknown variant `solo`, expected one of `unknown`, `alone`, `group`"},
      {R"({"kind":"memo","kind":"memo"})", "error: duplicate field `kind`"},
      {"[]", "error: invalid length 1, expected struct PresetSituation with 8 elements"},
      {"[2]", "error: invalid length 1, expected struct PresetSituation with 8 elements"},
      {R"([2,"memo"])", "error: invalid length 2, expected struct PresetSituation with 8 elements"},
      {R"([2,"memo","unknown","alone",[],[],[],[],1])", "error: trailing characters"},
      {"null", "error: invalid type: null, expected struct PresetSituation"},
  });
  EXPECT_EQ(json::to_value(read<PresetSituation>(kOnlineSituation)).to_compact(),
            R"({"applications":[],"customized_sources":[],"kind":"online","listening":"speakers",)"
            R"("local_presence":"alone","local_speakers":[],"remote_speakers":[],"version":1})");
  auto from_tree = json::from_value<PresetSituation>(*json::parse(kOnlineSituation));
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(*from_tree, read<PresetSituation>(kOnlineSituation));

  PresetSituation a = read<PresetSituation>(kOnlineSituation);
  PresetSituation b = a;
  a.local_speakers = {"x", "y"};
  b.local_speakers = {"y", "x"};
  EXPECT_NE(a, b);
}

TEST(PresetSituation, KindFromObjectKey) {
  EXPECT_EQ(*situation_kind_from_key("in_person"), SituationKind::InPerson);
  EXPECT_EQ(situation_kind_from_key("In_person").error().message,
            "unknown variant `In_person`, expected one of `online`, `in_person`, `memo`, `media`");
  EXPECT_LT(SituationKind::Online, SituationKind::Media);
}

// ---- settings and presets --------------------------------------------------------------

constexpr const char* kMinimalSettings = R"({"pipeline":"default","keywords":[],"applications":[]})";

TEST(PresetSettings, MinimalSettingsReadWithDefaults) {
  const PresetSettings s = read<PresetSettings>(kMinimalSettings);
  EXPECT_FALSE(s.microphone);
  EXPECT_FALSE(s.microphone_echo_cancellation);
  EXPECT_FALSE(s.situation);
  EXPECT_EQ(s.processing_location, ProcessingLocation::Default);
  EXPECT_EQ(s.cloud_asr_mode, CloudAsrMode::Quality);
  EXPECT_EQ(s.pipeline, PresetPipeline::Default);
  EXPECT_EQ(s, PresetSettings{});
  EXPECT_EQ(json::to_compact(s), R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})");
  EXPECT_EQ(json::to_value(s).to_compact(),
            R"({"applications":[],"keywords":[],"microphone":null,"pipeline":"default"})");
  EXPECT_EQ(json::to_pretty(s),
            "{\n  \"pipeline\": \"default\",\n  \"keywords\": [],\n  \"microphone\": null,\n  \"applications\": []\n}");
}

TEST(PresetSettings, OmissionRulesInTextAndValueOrder) {
  constexpr const char* kFull =
      R"({"applications":[{"bundle_id":"us.zoom","speaker":{"mode":"plain"}}],"keywords":["Kanban"],)"
      R"("microphone":{"mode":"fixed","speaker_id":"me"},"pipeline":"legacy","situation":)"
      R"({"kind":"memo","listening":"unknown","local_presence":"alone","applications":[],"local_speakers":[],)"
      R"("remote_speakers":[],"customized_sources":[]},"cloud_asr_mode":"lite_ja","processing_location":"cloud",)"
      R"("microphone_echo_cancellation":{"reference_applications":["us.zoom"]}})";
  const PresetSettings s = read<PresetSettings>(kFull);
  EXPECT_EQ(json::to_compact(s),
            R"({"microphone_echo_cancellation":{"reference_applications":["us.zoom"]},"processing_location":"cloud",)"
            R"("cloud_asr_mode":"lite_ja","situation":{"version":1,"kind":"memo","listening":"unknown",)"
            R"("local_presence":"alone","applications":[],"local_speakers":[],"remote_speakers":[],)"
            R"("customized_sources":[]},"pipeline":"separated","keywords":["Kanban"],)"
            R"("microphone":{"mode":"fixed","speaker_id":"me"},)"
            R"("applications":[{"bundle_id":"us.zoom","speaker":{"mode":"plain"}}]})");
  EXPECT_EQ(json::to_value(s).to_compact(),
            R"({"applications":[{"bundle_id":"us.zoom","speaker":{"mode":"plain"}}],"cloud_asr_mode":"lite_ja",)"
            R"("keywords":["Kanban"],"microphone":{"mode":"fixed","speaker_id":"me"},)"
            R"("microphone_echo_cancellation":{"reference_applications":["us.zoom"]},"pipeline":"separated",)"
            R"("processing_location":"cloud","situation":{"applications":[],"customized_sources":[],"kind":"memo",)"
            R"("listening":"unknown","local_presence":"alone","local_speakers":[],"remote_speakers":[],"version":1}})");
  // A value tree (keys sorted) reads to the same settings.
  auto from_tree = json::from_value<PresetSettings>(*json::parse(kFull));
  ASSERT_TRUE(from_tree.ok()) << from_tree.error().message;
  EXPECT_EQ(*from_tree, s);
  // Writing is stable: read back, written again, unchanged and equal.
  const PresetSettings again = read<PresetSettings>(json::to_compact(s));
  EXPECT_EQ(again, s);
  EXPECT_EQ(json::to_compact(again), json::to_compact(s));

  // Default values and nulls are read and left out.
  check_cases<PresetSettings>({
      {R"({"processing_location":"default","cloud_asr_mode":"quality","situation":null,)"
       R"("microphone_echo_cancellation":null,"microphone":null,"pipeline":"default","keywords":[],"applications":[]})",
       R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})"},
      {R"([null,"default","quality",null,"default",[],null,[]])",
       R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})"},
      {R"({"microphone_echo_cancellation":{"reference_applications":[]},"pipeline":"default","keywords":[],)"
       R"("applications":[]})",
       R"({"microphone_echo_cancellation":{"reference_applications":[]},"pipeline":"default","keywords":[],)"
       R"("microphone":null,"applications":[]})"},
  });
}

TEST(PresetSettings, ReaderMessages) {
  check_cases<PresetSettings>({
      {"{}", "error: missing field `pipeline`"},
      {R"({"pipeline":"default","applications":[]})", "error: missing field `keywords`"},
      {R"({"applications":[]})", "error: missing field `pipeline`"},
      {R"({"pipeline":"default","keywords":[]})", "error: missing field `applications`"},
      {R"({"pipeline":"default","keywords":[],"applications":[],"extra":null})",
       "error: unknown field `extra`, expected one of `microphone_echo_cancellation`, `processing_location`, "
       "`cloud_asr_mode`, `situation`, `pipeline`, `keywords`, `microphone`, `applications`"},
      {R"({"pipeline":"default","pipeline":"default"})", "error: duplicate field `pipeline`"},
      {R"({"pipeline":"default","keywords":[1],"applications":[]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"pipeline":"default","keywords":[],"applications":[{"bundle_id":"b"}]})",
       "error: missing field `speaker`"},
      {R"({"pipeline":"default","keywords":[],"applications":[],"microphone":"plain"})",
       "error: invalid type: string \"plain\", expected internally tagged enum PresetSource"},
      {"[]", "error: invalid length 4, expected struct PresetSettings with 8 elements"},
      {R"([null,"default"])", "error: invalid length 4, expected struct PresetSettings with 8 elements"},
      {R"([null,"default","quality",null,"default"])",
       "error: invalid length 5, expected struct PresetSettings with 8 elements"},
      {R"([null,"default","quality",null,"default",[],null])",
       "error: invalid length 7, expected struct PresetSettings with 8 elements"},
      {R"([null,"default","quality",null,"default",[],null,[],null])", "error: trailing characters"},
      {"\"x\"", "error: invalid type: string \"x\", expected struct PresetSettings"},
  });
}

TEST(PresetSettings, EqualityComparesListsInOrder) {
  PresetSettings a;
  a.keywords = {"x", "y"};
  PresetSettings b = a;
  EXPECT_EQ(a, b);
  b.keywords = {"y", "x"};
  EXPECT_NE(a, b);
  PresetSettings c;
  c.microphone_echo_cancellation = MicrophoneEchoCancellation{};
  EXPECT_NE(c, PresetSettings{});
  PresetSettings d;
  d.applications = {{"a", PresetSource::plain()}, {"b", PresetSource::plain()}};
  PresetSettings e;
  e.applications = {{"b", PresetSource::plain()}, {"a", PresetSource::plain()}};
  EXPECT_NE(d, e);
}

TEST(TranscriptionPreset, JsonForms) {
  check_cases<TranscriptionPreset>({
      {R"({"settings":{"pipeline":"default","keywords":[],"applications":[]},"name":"","id":""})",
       R"({"id":"","name":"","settings":{"pipeline":"default","keywords":[],"microphone":null,"applications":[]}})"},
      {R"(["preset-1","Team",[null,"default","quality",null,"separated",[],null,[]]])",
       R"({"id":"preset-1","name":"Team","settings":{"pipeline":"separated","keywords":[],"microphone":null,)"
       R"("applications":[]}})"},
      {"{}", "error: missing field `id`"},
      {R"({"id":"p"})", "error: missing field `name`"},
      {R"({"id":"p","name":"n"})", "error: missing field `settings`"},
      {R"({"id":"p","name":"n","settings":{"pipeline":"default","keywords":[],"applications":[]},"x":1})",
       "error: unknown field `x`, expected one of `id`, `name`, `settings`"},
      {"[]", "error: invalid length 0, expected struct TranscriptionPreset with 3 elements"},
      {R"(["p"])", "error: invalid length 1, expected struct TranscriptionPreset with 3 elements"},
      {R"(["p","n"])", "error: invalid length 2, expected struct TranscriptionPreset with 3 elements"},
      {"5", "error: invalid type: integer `5`, expected struct TranscriptionPreset"},
  });
  const TranscriptionPreset p{"preset-1", "n", read<PresetSettings>(kMinimalSettings)};
  EXPECT_EQ(json::to_value(p).to_compact(),
            R"({"id":"preset-1","name":"n","settings":{"applications":[],"keywords":[],"microphone":null,)"
            R"("pipeline":"default"}})");
  TranscriptionPreset copy = p;
  copy.settings.keywords.push_back("k");
  EXPECT_TRUE(p.settings.keywords.empty());
}

// ---- validation ------------------------------------------------------------------------

struct ValidationCase {
  const char* settings;  // PresetSettings JSON
  const char* message;   // "" for success
};

TEST(PresetSettings, ValidationOrderAndMessages) {
  const Names registered = {"spk-1", "spk-2", "a", "b"};
  const ValidationCase cases[] = {
      // 1. sources and echo cancellation
      {R"({"pipeline":"default","keywords":["a<b"],"applications":[],)"
       R"("microphone_echo_cancellation":{"reference_applications":[]}})",
       "Select at least one audio source."},
      {R"({"pipeline":"default","keywords":[],"applications":[{"bundle_id":"m","speaker":["plain"]}],)"
       R"("microphone_echo_cancellation":{"reference_applications":[]}})",
       "Echo cancellation requires microphone audio."},
      {R"({"pipeline":"default","keywords":["a<b"],"applications":[],"microphone":["plain"],)"
       R"("microphone_echo_cancellation":{"reference_applications":["x","x"]}})",
       "Choose one to eight distinct reference applications for echo cancellation."},
      // 2. keywords, before applications
      {R"({"pipeline":"default","keywords":["ok","a<b"],"microphone":["plain"],)"
       R"("applications":[{"bundle_id":" ","speaker":["plain"]}]})",
       "transcription keyword must not contain forbidden character '<'"},
      {R"({"pipeline":"default","keywords":["  "],"microphone":["plain"],"applications":[]})",
       "transcription keyword must not be empty"},
      {R"({"pipeline":"default","keywords":["a\nb"],"microphone":["plain"],"applications":[]})",
       "transcription keyword must not contain forbidden character '\\n'"},
      // 3. application ids
      {R"({"pipeline":"default","keywords":[],"applications":[{"bundle_id":"m","speaker":["plain"]},)"
       R"({"bundle_id":" m","speaker":["plain"]}]})",
       ""},
      {R"({"pipeline":"default","keywords":[],"applications":[{"bundle_id":"m","speaker":["plain"]},)"
       R"({"bundle_id":"m","speaker":["plain"]}]})",
       "Invalid or duplicate application source."},
      {R"({"pipeline":"default","keywords":[],"applications":[{"bundle_id":"   ","speaker":["plain"]}]})",
       "Invalid or duplicate application source."},
      {R"({"pipeline":"default","keywords":[],"applications":[{"bundle_id":"m\t","speaker":["plain"]}]})",
       "Invalid or duplicate application source."},
      // 4. speakers: microphone first, registered check before the diarize checks
      {R"({"pipeline":"default","keywords":[],"microphone":["fixed","spk-1"],"applications":[]})", ""},
      {R"({"pipeline":"default","keywords":[],"microphone":["fixed","SPK-1"],"applications":[]})",
       "Speaker is not registered: SPK-1"},
      {R"({"pipeline":"default","keywords":[],"microphone":["fixed","x"],)"
       R"("applications":[{"bundle_id":"m","speaker":["fixed","y"]}]})",
       "Speaker is not registered: x"},
      {R"({"pipeline":"default","keywords":[],"microphone":["plain"],)"
       R"("applications":[{"bundle_id":"m","speaker":["fixed","y"]}]})",
       "Speaker is not registered: y"},
      {R"({"pipeline":"default","keywords":[],"microphone":)"
       R"({"mode":"diarize","max_speakers":0,"output_filter":{"mode":"exclude","speakers":["spk-3"]}},"applications":[]})",
       "Speaker is not registered: spk-3"},
      {R"({"pipeline":"default","keywords":[],"microphone":)"
       R"({"mode":"diarize","known_speakers":["a","a"],"max_speakers":0,"output_filter":{"mode":"include","speakers":[]}},)"
       R"("applications":[]})",
       "Duplicate known speaker IDs."},
      {R"({"pipeline":"default","keywords":[],"microphone":)"
       R"({"mode":"diarize","known_speakers":["a"],"output_filter":{"mode":"include","speakers":["a"]}},"applications":[]})",
       ""},
      {R"({"pipeline":"default","keywords":[],"microphone":)"
       R"({"mode":"diarize","max_speakers":1,"output_filter":{"mode":"all"}},"applications":[]})",
       ""},
      {R"({"pipeline":"default","keywords":[],"microphone":)"
       R"({"mode":"diarize","max_speakers":9007199254740991,"output_filter":{"mode":"all"}},"applications":[]})",
       ""},
      {R"({"pipeline":"default","keywords":[],"microphone":)"
       R"({"mode":"diarize","max_speakers":0,"output_filter":{"mode":"include","speakers":[]}},"applications":[]})",
       "Max speakers must be a positive JSON-safe integer."},
      {R"({"pipeline":"default","keywords":[],"microphone":)"
       R"({"mode":"diarize","max_speakers":9007199254740992,"output_filter":{"mode":"all"}},"applications":[]})",
       "Max speakers must be a positive JSON-safe integer."},
      {R"({"pipeline":"separated","keywords":[],"microphone":)"
       R"({"mode":"diarize","output_filter":{"mode":"include","speakers":[]}},"applications":[]})",
       "Select speakers for the output filter."},
      {R"({"pipeline":"default","keywords":[],"microphone":["plain"],)"
       R"("applications":[{"bundle_id":"m","speaker":{"mode":"diarize","output_filter":["exclude",[]]}}]})",
       "Select speakers for the output filter."},
  };
  for (const auto& c : cases) {
    const PresetSettings s = read<PresetSettings>(c.settings);
    auto r = s.validate(registered);
    EXPECT_EQ(r.ok() ? std::string() : std::string(r.error().text()), c.message) << c.settings;
  }
  // With nobody registered, the first named speaker fails.
  auto none = read<PresetSettings>(
                  R"({"pipeline":"default","keywords":[],"microphone":["plain"],)"
                  R"("applications":[{"bundle_id":"m","speaker":["fixed","spk-1"]}]})")
                  .validate({});
  EXPECT_EQ(none.error().text(), "Speaker is not registered: spk-1");
}

// ---- resolution ------------------------------------------------------------------------

PresetSettings with_situation(const std::string& situation, const std::string& rest = "") {
  return read<PresetSettings>(R"({"pipeline":"default","keywords":["k"],"applications":[)" +
                              (rest.empty() ? std::string() : rest) + R"(],"situation":)" + situation + "}");
}

std::string situation_v2(const char* kind, const char* presence, const char* listening, const char* applications,
                         const char* local, const char* remote, const char* customized) {
  return std::string(R"({"version":2,"kind":")") + kind + R"(","local_presence":")" + presence +
         R"(","listening":")" + listening + R"(","applications":)" + applications + R"(,"local_speakers":)" + local +
         R"(,"remote_speakers":)" + remote + R"(,"customized_sources":)" + customized + "}";
}

TEST(PresetSettings, ResolutionLeavesOlderSituationsAlone) {
  for (const char* version : {"", R"("version":1,)", R"("version":3,)"}) {
    PresetSettings s = read<PresetSettings>(
        std::string(R"({"pipeline":"default","keywords":[],"microphone":["fixed","x"],)"
                    R"("microphone_echo_cancellation":[["z"]],"applications":[{"bundle_id":"z","speaker":["plain"]}],)"
                    R"("situation":{)") +
        version +
        R"("kind":"media","listening":"speakers","local_presence":"alone","applications":[],"local_speakers":[],)"
        R"("remote_speakers":[],"customized_sources":[]}})");
    EXPECT_EQ(s.resolved_situation(), s) << version;
  }
  EXPECT_EQ(PresetSettings{}.resolved_situation(), PresetSettings{});
}

struct ResolutionCase {
  std::string situation;
  const char* saved_applications;
  const char* microphone;  // compact form or "null"
  const char* echo;        // compact form or "null"
  std::string applications;
};

TEST(PresetSettings, ResolutionTable) {
  const ResolutionCase cases[] = {
      {situation_v2("online", "alone", "speakers", R"(["M"])", R"(["A"])", "[]", "[]"), "",
       R"({"mode":"fixed","speaker_id":"A"})", R"({"reference_applications":["M"]})",
       R"([{"bundle_id":"M","speaker":{"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,)"
       R"("output_filter":{"mode":"all"}}}])"},
      {situation_v2("online", "alone", "unknown", R"(["M"])", R"(["A"])", R"(["R1","R2"])", "[]"), "",
       R"({"mode":"diarize","identification":{"mode":"selected","additional_speakers":["A"]},"max_speakers":null,)"
       R"("output_filter":{"mode":"all"}})",
       "null",
       R"([{"bundle_id":"M","speaker":{"mode":"diarize","identification":{"mode":"selected",)"
       R"("additional_speakers":["R1","R2"]},"max_speakers":null,"output_filter":{"mode":"all"}}}])"},
      {situation_v2("online", "alone", "headphones", "[]", "[]", "[]", "[]"), "", R"({"mode":"plain"})", "null", "[]"},
      {situation_v2("online", "alone", "speakers", "[]", "[]", "[]", "[]"), "", R"({"mode":"plain"})",
       R"({"reference_applications":[]})", "[]"},
      {situation_v2("online", "group", "speakers", R"(["M","M"])", "[]", "[]", "[]"), "", kAllDiarize,
       R"({"reference_applications":["M","M"]})",
       std::string("[") + R"({"bundle_id":"M","speaker":)" + kAllDiarize + "}," + R"({"bundle_id":"M","speaker":)" +
           kAllDiarize + "}]"},
      {situation_v2("in_person", "alone", "speakers", R"(["M"])", R"(["A","B"])", "[]", R"(["kept"])"),
       R"({"bundle_id":"dropped","speaker":["plain"]},{"bundle_id":"kept","speaker":["fixed","x"]})",
       R"({"mode":"diarize","identification":{"mode":"selected","additional_speakers":["A","B"]},"max_speakers":null,)"
       R"("output_filter":{"mode":"all"}})",
       "null", R"([{"bundle_id":"kept","speaker":{"mode":"fixed","speaker_id":"x"}}])"},
      {situation_v2("memo", "unknown", "unknown", R"(["M"])", "[]", "[]", "[]"), "", R"({"mode":"plain"})", "null",
       "[]"},
      {situation_v2("media", "alone", "speakers", R"(["M","C"])", R"(["A"])", "[]", R"(["C"])"),
       R"({"bundle_id":"C","speaker":["fixed","c"]},{"bundle_id":"old","speaker":["plain"]})", "null", "null",
       R"([{"bundle_id":"M","speaker":{"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,)"
       R"("output_filter":{"mode":"all"}}},{"bundle_id":"C","speaker":{"mode":"fixed","speaker_id":"c"}}])"},
  };
  for (const auto& c : cases) {
    const PresetSettings saved = with_situation(c.situation, c.saved_applications);
    const PresetSettings r = saved.resolved_situation();
    EXPECT_EQ(r.microphone ? json::to_compact(*r.microphone) : "null", c.microphone) << c.situation;
    EXPECT_EQ(r.microphone_echo_cancellation ? json::to_compact(*r.microphone_echo_cancellation) : "null", c.echo)
        << c.situation;
    EXPECT_EQ(json::to_compact(r.applications), c.applications) << c.situation;
    EXPECT_EQ(r.keywords, Names{"k"});
    EXPECT_EQ(r.situation, saved.situation);
    EXPECT_EQ(r.resolved_situation(), r) << "resolving twice changes nothing: " << c.situation;
  }
}

TEST(PresetSettings, ResolutionKeepsACustomizedMicrophone) {
  for (const char* kind : {"online", "memo", "media"}) {
    const PresetSettings s = with_situation(situation_v2(kind, "alone", "speakers", R"(["M"])", R"(["A"])", "[]",
                                                         R"(["microphone"])"));
    const PresetSettings r = s.resolved_situation();
    EXPECT_FALSE(r.microphone) << kind;
    EXPECT_FALSE(r.microphone_echo_cancellation) << kind;
  }
  PresetSettings saved = with_situation(
      situation_v2("media", "alone", "speakers", "[]", "[]", "[]", R"(["microphone"])"));
  saved.microphone = PresetSource::fixed("me");
  EXPECT_EQ(saved.resolved_situation().microphone, PresetSource::fixed("me"));
}

TEST(PresetSettings, ResolvedSettingsThenValidate) {
  const PresetSettings online_no_apps =
      with_situation(situation_v2("online", "alone", "speakers", "[]", "[]", "[]", "[]")).resolved_situation();
  EXPECT_EQ(online_no_apps.validate({}).error().text(),
            "Choose one to eight distinct reference applications for echo cancellation.");
  const PresetSettings media_no_apps =
      with_situation(situation_v2("media", "alone", "speakers", "[]", "[]", "[]", "[]")).resolved_situation();
  EXPECT_EQ(media_no_apps.validate({}).error().text(), "Select at least one audio source.");
  const PresetSettings duplicated =
      with_situation(situation_v2("online", "group", "headphones", R"(["M","M"])", "[]", "[]", "[]"))
          .resolved_situation();
  EXPECT_EQ(duplicated.applications.size(), 2u);
  EXPECT_EQ(duplicated.validate({}).error().text(), "Invalid or duplicate application source.");
}

}  // namespace
