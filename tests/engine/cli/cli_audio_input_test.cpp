// The audio input of a run: its JSON form, its checks, the builders from options and
// presets, and how the transcribe, doctor and relabel actions carry it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cli/action.hpp"
#include "cli/audio_input.hpp"
#include "engine/cli/parse_words.hpp"

namespace vd::cli {
namespace {

using test::parse;

std::string error_of(std::vector<std::string> words) {
  auto r = parse(std::move(words));
  return r.ok() ? std::string("<ok>") : r.error().display();
}

RetroactiveTranscribeCliCommand transcribe(std::vector<std::string> words) {
  auto r = parse(std::move(words));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  if (!r.ok()) return {};
  return std::get<RetroactiveTranscribeCliCommand>(r.value().action.value);
}

const std::string kDefaultMic = R"({"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,"output_filter":{"mode":"all"}})";

TEST(AudioInputJson, ReadsAndWritesTheContractForm) {
  struct Row {
    std::string text;
    std::string written;  // compact form of what was read; empty: only reading is checked
  };
  const std::vector<Row> rows = {
      {R"({"microphone":null,"applications":[]})", R"({"microphone":null,"applications":[]})"},
      {R"({"applications":[]})", R"({"microphone":null,"applications":[]})"},
      {R"({"microphone":{"mode":"diarize","output_filter":{"mode":"all"}},"applications":[]})",
       R"({"microphone":)" + kDefaultMic + R"(,"applications":[]})"},
      {R"({"microphone":{"output_filter":{"speakers":["me"],"mode":"include","note":1},"mode":"diarize","known_speakers":[]},"applications":[]})",
       R"({"microphone":{"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,"output_filter":{"mode":"include","speakers":["me"]}},"applications":[]})"},
      {R"({"applications":[{"bundle_id":"a","speaker":{"mode":"fixed","speaker_id":"me"}}],"microphone":{"mode":"plain"},"microphone_echo_cancellation":{"reference_applications":["a"]}})",
       R"({"microphone_echo_cancellation":{"reference_applications":["a"]},"microphone":{"mode":"plain"},"applications":[{"bundle_id":"a","speaker":{"mode":"fixed","speaker_id":"me"}}]})"},
  };
  for (const auto& row : rows) {
    auto r = json::from_text<AudioInputConfig>(row.text);
    ASSERT_TRUE(r.ok()) << row.text << ": " << r.error().message;
    EXPECT_EQ(json::to_compact(r.value()), row.written) << row.text;
  }
  // The legacy key reads exactly as `identification`.
  EXPECT_EQ(json::from_text<SourceSpeakerConfig>(R"({"mode":"diarize","known_speakers":["a"],"output_filter":{"mode":"all"}})").value(),
            json::from_text<SourceSpeakerConfig>(R"({"mode":"diarize","identification":["a"],"output_filter":{"mode":"all"}})").value());
  // The value form sorts keys once written out.
  auto echo = json::from_text<AudioInputConfig>(rows.back().text);
  EXPECT_EQ(json::to_value(echo.value()).to_compact().substr(0, 16), R"({"applications":)");
}

TEST(AudioInputJson, RejectsMalformedInput) {
  struct Row {
    std::string text;
    std::string message_start;
  };
  const std::vector<Row> rows = {
      {R"({"microphone":{"mode":"plain"}})", "missing field `applications`"},
      {R"({"applications":[],"other":1})", "unknown field `other`"},
      {R"({"microphone":{"mode":"plain","x":1},"applications":[]})", "unknown field `x`"},
      {R"({"microphone":{"mode":"fixed","speaker_id":"a","max_speakers":2},"applications":[]})",
       "unknown field `max_speakers`"},
      {R"({"microphone":{"mode":"diarize"},"applications":[]})", "missing field `output_filter`"},
      {R"({"microphone":{"mode":"diarize","output_filter":{"mode":"all"},"identification":[],"known_speakers":[]},"applications":[]})",
       "duplicate field `identification`"},
      {R"({"microphone":{"mode":"diarize","output_filter":{"mode":"all"},"unknown":1},"applications":[]})",
       "unknown field `unknown`, expected one of `identification`, `known_speakers`, `max_speakers`, `output_filter`"},
      {R"({"microphone":{"mode":"diarize","output_filter":{"mode":"include"}},"applications":[]})",
       "missing field `speakers`"},
      {R"({"microphone":{"mode":"diarize","output_filter":{"mode":"all","speakers":["me"]}},"applications":[]})",
       "invalid type: sequence, expected unit variant CliSpeakerOutputFilter::All"},
      {R"({"microphone":{"mode":"diarize","output_filter":"all"},"applications":[]})",
       "invalid type: string \"all\", expected adjacently tagged enum CliSpeakerOutputFilter"},
      {R"({"microphone":{"mode":"loud"},"applications":[]})", "unknown variant `loud`, expected one of `plain`, `diarize`, `fixed`"},
      {R"({"microphone":{"speaker_id":"a"},"applications":[]})", "missing field `mode`"},
      {R"({"microphone":3,"applications":[]})", "invalid type: integer `3`, expected internally tagged enum SourceSpeakerConfig"},
      {R"({"applications":[{"bundle_id":"a","speaker":null}]})", "invalid type: null"},
      {R"({"applications":[],"applications":[]})", "duplicate field `applications`"},
  };
  for (const auto& row : rows) {
    auto r = json::from_text<AudioInputConfig>(row.text);
    ASSERT_FALSE(r.ok()) << row.text;
    EXPECT_EQ(r.error().message.substr(0, row.message_start.size()), row.message_start) << r.error().message;
  }
}

TEST(AudioInputConfigValidate, FirstFailingCheckWins) {
  const auto read = [](const std::string& text) {
    auto r = json::from_text<AudioInputConfig>(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? r.value() : AudioInputConfig{};
  };
  const auto mic = [&](const std::string& speaker) {
    return read(R"({"microphone":)" + speaker + R"(,"applications":[]})");
  };
  const auto diarize = [&](const std::string& fields) {
    return mic(R"({"mode":"diarize",)" + fields + "}");
  };
  struct Row {
    AudioInputConfig input;
    std::string error;  // empty: valid
  };
  const std::vector<Row> rows = {
      {read(R"({"microphone":null,"applications":[]})"), "select at least one source"},
      {read(R"({"microphone_echo_cancellation":{"reference_applications":["a"]},"applications":[{"bundle_id":"a","speaker":{"mode":"plain"}}]})"),
       "echo cancellation requires microphone audio"},
      {read(R"({"microphone_echo_cancellation":{"reference_applications":[]},"microphone":{"mode":"plain"},"applications":[]})"),
       std::string(domain::MicrophoneEchoCancellation{}.validate().error().message)},
      {diarize(R"("max_speakers":9007199254740991,"output_filter":{"mode":"all"})"), ""},
      {diarize(R"("max_speakers":9007199254740992,"output_filter":{"mode":"all"})"), "invalid maximum speakers"},
      {diarize(R"("max_speakers":0,"output_filter":{"mode":"all"})"), "invalid maximum speakers"},
      {diarize(R"("identification":["ok","a\u0085"],"output_filter":{"mode":"all"})"), "invalid speaker ID"},
      {diarize(R"("output_filter":{"mode":"exclude","speakers":[" "]})"), "invalid speaker ID"},
      {diarize(R"("output_filter":{"mode":"include","speakers":[]})"), "empty speaker filter"},
      {mic(R"({"mode":"fixed","speaker_id":"   "})"), "invalid fixed speaker ID"},
      {mic(R"({"mode":"fixed","speaker_id":"a\tb"})"), "invalid fixed speaker ID"},
      {mic(R"({"mode":"fixed","speaker_id":" me "})"), ""},
      {read(R"({"applications":[{"bundle_id":"a","speaker":{"mode":"plain"}},{"bundle_id":" a","speaker":{"mode":"plain"}}]})"), ""},
      {read(R"({"applications":[{"bundle_id":"a","speaker":{"mode":"plain"}},{"bundle_id":"a","speaker":{"mode":"plain"}}]})"),
       "duplicate application source"},
      {read(R"({"applications":[{"bundle_id":"","speaker":{"mode":"plain"}}]})"), "invalid application bundle ID"},
      // Speaker checks run before bundle ids.
      {read(R"({"applications":[{"bundle_id":"","speaker":{"mode":"fixed","speaker_id":""}}]})"), "invalid fixed speaker ID"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    auto v = rows[i].input.validate();
    EXPECT_EQ(v.ok() ? std::string() : v.error().display(), rows[i].error) << "row " << i;
  }
}

TEST(SourceSpeakerBuilders, OptionsToConfiguration) {
  using F = CliSpeakerOutputFilter;
  const auto args = [](auto&& fill) {
    SourceSpeakerArgs a = microphone_speaker_args();
    fill(a);
    return build_source_speaker_config(std::move(a));
  };
  EXPECT_EQ(args([](auto&) {}).value(), std::nullopt);
  EXPECT_EQ(args([](auto& a) { a.candidate_scope = CliCandidateScope::Selected; }).value(),
            (SourceSpeakerConfig{SourceSpeakerConfig::Diarize{domain::SpeakerCandidates::selected({}), std::nullopt, {}}}));
  EXPECT_EQ(args([](auto& a) { a.max_speakers = 3; }).value(),
            (SourceSpeakerConfig{SourceSpeakerConfig::Diarize{domain::SpeakerCandidates::all(), 3u, {}}}));
  EXPECT_EQ(args([](auto& a) { a.no_diarization = true; }).value(), (SourceSpeakerConfig{SourceSpeakerConfig::Plain{}}));

  struct Row {
    std::function<void(SourceSpeakerArgs&)> fill;
    std::string error;
  };
  const std::vector<Row> errors = {
      {[](auto& a) { a.no_diarization = true; a.max_speakers = 0; },
       "No diarization cannot be combined with a fixed speaker, candidates, maximum speakers, or output filter"},
      {[](auto& a) { a.no_diarization = true; a.output_filter = F{F::Include{{"x"}}}; },
       "No diarization cannot be combined with a fixed speaker, candidates, maximum speakers, or output filter"},
      {[](auto& a) { a.max_speakers = 0; }, "--microphone-max-speakers must be greater than zero: 0"},
      {[](auto& a) { a.fixed_speaker = "me"; a.output_filter = F{F::Exclude{{"x"}}}; a.max_speakers = 2; },
       "speaker include/exclude filter cannot be combined with fixed speaker for microphone"},
      {[](auto& a) { a.fixed_speaker = "me"; a.candidate_scope = CliCandidateScope::All; },
       "--microphone-fixed-speaker cannot be used with --microphone-speaker or --microphone-max-speakers"},
      {[](auto& a) { a.candidate_scope = CliCandidateScope::All; a.candidates = {"x"}; },
       "All registered speakers cannot be combined with additional candidates"},
  };
  for (size_t i = 0; i < errors.size(); ++i) {
    SourceSpeakerArgs a = microphone_speaker_args();
    errors[i].fill(a);
    auto r = build_source_speaker_config(std::move(a));
    ASSERT_FALSE(r.ok()) << "row " << i;
    EXPECT_EQ(r.error().display(), errors[i].error) << "row " << i;
  }
  SourceSpeakerArgs app = application_speaker_args();
  app.max_speakers = 0;
  EXPECT_EQ(build_source_speaker_config(app).error().display(), "--application-max-speakers must be greater than zero: 0");

  using V = SourceSpeakerFilterValue;
  const auto mic = SpeakerFilterSource::Microphone;
  const auto apl = SpeakerFilterSource::Application;
  const std::vector<V> include = {{mic, "a"}, {mic, "a"}, {apl, "b"}};
  EXPECT_EQ(build_speaker_output_filter(false, include, {}).value(), (F{F::Include{{"a"}}}));
  EXPECT_EQ(build_speaker_output_filter(true, include, {}).value(), (F{F::Include{{"b"}}}));
  EXPECT_EQ(build_speaker_output_filter(false, {{mic, "a"}}, {{mic, "b"}}).error().display(),
            "--include-speaker and --exclude-speaker cannot both target microphone");
  EXPECT_EQ(build_speaker_output_filter(true, {{mic, "a"}}, {{apl, "b"}}).value(), (F{F::Exclude{{"b"}}}));
  EXPECT_EQ(build_speaker_output_filter(false, {{mic, "a"}}, {{apl, "b"}}).value(), (F{F::Include{{"a"}}}));
}

TEST(SourceSelection, DropsUnselectedSources) {
  auto in = json::from_text<AudioInputConfig>(
                R"({"microphone_echo_cancellation":{"reference_applications":["a"]},"microphone":{"mode":"plain"},"applications":[{"bundle_id":"a","speaker":{"mode":"plain"}}]})")
                .value();
  EXPECT_EQ(json::to_compact(select_transcribe_audio_input(in, SourceChoice::Application)),
            R"({"microphone":null,"applications":[{"bundle_id":"a","speaker":{"mode":"plain"}}]})");
  EXPECT_TRUE(select_transcribe_audio_input(in, SourceChoice::Microphone).applications.empty());
  EXPECT_EQ(select_transcribe_audio_input(in, SourceChoice::Mixed), in);
  EXPECT_EQ(validate_filter_sources_selected(SourceChoice::Application, true, false).error().display(),
            "speaker filter targets unselected source: microphone");
  EXPECT_EQ(validate_filter_sources_selected(SourceChoice::Microphone, false, true).error().display(),
            "speaker filter targets unselected source: application");
  EXPECT_TRUE(validate_filter_sources_selected(SourceChoice::Mixed, true, true).ok());
}

TEST(AudioInputFromPreset, FollowsTheSourcesAndSituation) {
  domain::PresetSettings s;
  s.microphone = domain::PresetSource::diarize(domain::SpeakerCandidates::selected({"x"}), 2,
                                               domain::PresetFilter{domain::PresetFilter::Exclude{{"y"}}});
  s.applications.push_back({"app", domain::PresetSource::fixed("me")});
  EXPECT_EQ(json::to_compact(audio_input(s)),
            R"({"microphone":{"mode":"diarize","identification":{"mode":"selected","additional_speakers":["x"]},)"
            R"("max_speakers":2,"output_filter":{"mode":"exclude","speakers":["y"]}},)"
            R"("applications":[{"bundle_id":"app","speaker":{"mode":"fixed","speaker_id":"me"}}]})");
}

// Command lines and the audio input the transcribe action carries, or the error.
TEST(TranscribeAudioInput, FromCommandLine) {
  struct Row {
    std::vector<std::string> words;
    std::string expected;  // compact audio input, or the error text
  };
  const std::vector<std::string> range = {"--last", "5m"};
  const std::vector<Row> rows = {
      {{"transcribe"}, R"({"microphone":)" + kDefaultMic + R"(,"applications":[]})"},
      {{"--microphone-speaker", "alice", "transcribe", "--microphone-speaker", "bob"},
       R"({"microphone":{"mode":"diarize","identification":{"mode":"selected","additional_speakers":["bob"]},"max_speakers":null,"output_filter":{"mode":"all"}},"applications":[]})"},
      {{"transcribe", "--application-bundle-id", "X"},
       R"({"microphone":null,"applications":[{"bundle_id":"X","speaker":)" + kDefaultMic + "}]}"},
      {{"transcribe", "--application-bundle-id", "X", "--microphone"},
       R"({"microphone":)" + kDefaultMic + R"(,"applications":[{"bundle_id":"X","speaker":)" + kDefaultMic + "}]}"},
      {{"--microphone", "transcribe", "--application-bundle-id", "X", "--source", "microphone"},
       R"({"microphone":)" + kDefaultMic + R"(,"applications":[]})"},
      {{"transcribe", "--reference-app", "X"},
       R"({"microphone_echo_cancellation":{"reference_applications":["X"]},"microphone":)" + kDefaultMic +
           R"(,"applications":[]})"},
      {{"transcribe", "--situation", "online", "--application-bundle-id", "B"},
       R"({"microphone":)" + kDefaultMic + R"(,"applications":[{"bundle_id":"B","speaker":)" + kDefaultMic + "}]}"},
      {{"transcribe", "--situation", "online", "--listening", "speakers", "--reference-app", "A"},
       R"({"microphone_echo_cancellation":{"reference_applications":["A"]},"microphone":{"mode":"plain"},"applications":[{"bundle_id":"A","speaker":)" +
           kDefaultMic + "}]}"},
      {{"transcribe", "--situation", "in_person", "--microphone-fixed-speaker", "me", "--microphone-speaker", "you"},
       R"({"microphone":{"mode":"diarize","identification":{"mode":"selected","additional_speakers":["me","you"]},"max_speakers":null,"output_filter":{"mode":"all"}},"applications":[]})"},
      {{"transcribe", "--situation", "memo", "--microphone-fixed-speaker", "me"},
       R"({"microphone":{"mode":"fixed","speaker_id":"me"},"applications":[]})"},
      {{"transcribe", "--audio-input-json", R"({"microphone":{"mode":"plain"},"applications":[]})"},
       R"({"microphone":{"mode":"plain"},"applications":[]})"},
      // Errors, in the order the checks run.
      {{"transcribe", "--audio-input-json", "{}", "--reference-app", "x"}, "Use either --audio-input-json or situation/reference options"},
      {{"transcribe", "--situation", "online"}, "Online situation requires --reference-app or --application-bundle-id"},
      {{"transcribe", "--situation", "in_person", "--microphone-max-speakers", "3"},
       "Situation settings cannot be combined with detailed speaker filters; use --audio-input-json for individual adjustments"},
      {{"transcribe", "--situation", "in_person", "--local-presence", "group", "--microphone-fixed-speaker", "me"},
       "A shared microphone cannot have a fixed speaker"},
      {{"transcribe", "--situation", "memo", "--microphone-candidate-scope", "selected"},
       "--audio-input-json cannot be combined with individual source options"},
      {{"transcribe", "--audio-input-json", "{}"}, "missing field `applications` at line 1 column 2"},
      {{"transcribe", "--audio-input-json", R"({"applications":[]})"}, "select at least one source"},
      {{"transcribe", "--application"}, "application input requires an explicit bundle ID; use --audio-input-json"},
      {{"transcribe", "--microphone-no-diarization", "--microphone-max-speakers", "0"},
       "No diarization cannot be combined with a fixed speaker, candidates, maximum speakers, or output filter"},
      {{"transcribe", "--include-speaker", "microphone=a", "--source", "application", "--application-bundle-id", "X"},
       "speaker filter targets unselected source: microphone"},
      {{"transcribe", "--include-speaker", "microphone=a", "--exclude-speaker", "microphone=b"},
       "--include-speaker and --exclude-speaker cannot both target microphone"},
      {{"transcribe", "--microphone-fixed-speaker", "me", "--include-speaker", "microphone=a"},
       "speaker include/exclude filter cannot be combined with fixed speaker for microphone"},
      {{"transcribe", "--audio-file", "a.m4a", "--recorded-at", "2026-09-11T15:00:00Z", "--reference-app", "x"},
       "audio file input cannot use application options"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> words = row.words;
    if (std::find(words.begin(), words.end(), "--audio-file") == words.end())
      words.insert(words.end(), range.begin(), range.end());
    std::string joined;
    for (const auto& w : words) joined += w + " ";
    auto r = parse(words);
    const std::string got =
        r.ok() ? json::to_compact(std::get<RetroactiveTranscribeCliCommand>(r.value().action.value).audio_input)
               : r.error().display();
    EXPECT_EQ(got, row.expected) << joined;
  }
}

TEST(TranscribeAudioInput, SituationAndDesktopSettingsAreCarried) {
  auto t = transcribe({"transcribe", "--situation", "media", "--application-bundle-id", "B", "--application-speaker", "s",
                       "--last", "5m"});
  ASSERT_TRUE(t.situation);
  EXPECT_EQ(t.situation->version, 2u);
  EXPECT_EQ(t.situation->kind, domain::SituationKind::Media);
  EXPECT_EQ(t.situation->local_presence, domain::SituationPresence::Alone);
  EXPECT_EQ(t.situation->listening, domain::SituationListening::Unknown);
  EXPECT_EQ(t.situation->applications, (std::vector<std::string>{"B"}));
  EXPECT_EQ(t.situation->remote_speakers, (std::vector<std::string>{"s"}));

  domain::PresetSettings desktop;
  desktop.microphone = domain::PresetSource::plain();
  desktop.situation = domain::PresetSituation{};
  desktop.situation->version = 1;  // kept as read; the saved sources stand
  auto d = transcribe({"transcribe", "--from-desktop", "--desktop-settings-json", json::to_compact(desktop), "--last", "5m"});
  EXPECT_EQ(json::to_compact(d.audio_input), R"({"microphone":{"mode":"plain"},"applications":[]})");
  EXPECT_EQ(d.situation, desktop.situation);
  EXPECT_TRUE(d.from_desktop);

  EXPECT_EQ(error_of({"transcribe", "--from-desktop", "--desktop-settings-json", "not json", "--last", "5m"}),
            "expected ident at line 1 column 2");
  EXPECT_EQ(error_of({"transcribe", "--from-desktop", "--desktop-settings-json", json::to_compact(desktop), "--reference-app",
                      "x", "--last", "5m"}),
            "Desktop settings already specify the audio input");
  EXPECT_EQ(error_of({"transcribe", "--from-desktop", "--desktop-settings-json", json::to_compact(desktop),
                      "--microphone", "--last", "5m"}),
            "--audio-input-json cannot be combined with individual source options");

  auto c = transcribe({"transcribe", "--calendar-event-json", R"({"key":" k ","title":"T","extra":1})", "--last", "5m"});
  EXPECT_EQ(c.calendar_event, (domain::CalendarEventOrigin{" k ", "T", std::nullopt}));
}

TEST(DoctorAndRelabel, CarryResolvedSpeakerSettings) {
  auto doctor = parse({"--application-bundle-id", "X", "doctor"});
  ASSERT_TRUE(doctor.ok());
  EXPECT_EQ(json::to_compact(std::get<CliAction::Doctor>(doctor.value().action.value).audio_input),
            R"({"microphone":null,"applications":[{"bundle_id":"X","speaker":)" + kDefaultMic + "}]}");
  EXPECT_EQ(error_of({"--application", "config", "show"}),
            "application input requires an explicit bundle ID; use --audio-input-json");
  EXPECT_EQ(error_of({"--application", "transcript", "list"}),
            "application input requires an explicit bundle ID; use --audio-input-json");

  auto relabel = parse({"--include-speaker", "application=b", "relabel", "R", "--application-fixed-speaker", "me",
                        "--microphone-no-diarization"});
  ASSERT_FALSE(relabel.ok());
  EXPECT_EQ(relabel.error().display(), "speaker include/exclude filter cannot be combined with fixed speaker for application");
  struct Row {
    std::vector<std::string> words;
    std::string expected;  // compact microphone and application configurations, or the error
  };
  const std::vector<Row> rows = {
      {{"relabel", "R"}, kDefaultMic + " " + kDefaultMic},
      {{"relabel", "R", "--microphone-no-diarization", "--application-fixed-speaker", "me"},
       R"({"mode":"plain"} {"mode":"fixed","speaker_id":"me"})"},
      {{"relabel", "R", "--microphone-candidate-scope", "selected", "--application-max-speakers", "2"},
       R"({"mode":"diarize","identification":{"mode":"selected","additional_speakers":[]},"max_speakers":null,"output_filter":{"mode":"all"}} )"
       R"({"mode":"diarize","identification":{"mode":"all"},"max_speakers":2,"output_filter":{"mode":"all"}})"},
      {{"relabel", "R", "--application-max-speakers", "0"}, "--application-max-speakers must be greater than zero: 0"},
      {{"relabel", "R", "--microphone-fixed-speaker", "me", "--microphone-max-speakers", "2"},
       "--microphone-fixed-speaker cannot be used with --microphone-speaker or --microphone-max-speakers"},
      {{"relabel", "R", "--microphone-no-diarization", "--exclude-speaker", "microphone=x"},
       "No diarization cannot be combined with a fixed speaker, candidates, maximum speakers, or output filter"},
      {{"relabel", "R", "--application-candidate-scope", "all", "--application-speaker", "a"},
       "All registered speakers cannot be combined with additional candidates"},
      {{"--include-speaker", "microphone=a", "relabel", "R", "--exclude-speaker", "microphone=b"},
       "--include-speaker and --exclude-speaker cannot both target microphone"},
      {{"--audio-input-json", R"({"applications":[]})", "relabel", "R", "--include-speaker", "microphone=b"},
       "--audio-input-json cannot be combined with individual source options"},
  };
  for (const auto& row : rows) {
    auto r = parse(row.words);
    std::string got;
    if (r.ok()) {
      const auto& c = std::get<RelabelCliCommand>(r.value().action.value);
      got = json::to_compact(c.microphone) + " " + json::to_compact(c.application);
    } else {
      got = r.error().display();
    }
    EXPECT_EQ(got, row.expected) << row.words.back();
  }
}

TEST(TranscriptDecoding, TargetAndCorrectionJson) {
  using T = TranscriptCliCommand;
  const std::string correction =
      R"(["application:a",5,9,"UNKNOWN_1","alice"])";  // the array form is accepted too
  auto r = parse({"transcript", "correct-speaker", "R", "--correction-json", correction, "--json"});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(std::get<T::CorrectSpeaker>(std::get<T>(r.value().action.value).value),
            (T::CorrectSpeaker{"R", SpeakerCorrection{"application:a", 5, 9, "UNKNOWN_1", "alice"}, false, true}));
  EXPECT_EQ(error_of({"transcript", "correct-speaker", "R", "--correction-json", "nope"}),
            "Invalid speaker correction: expected ident at line 1 column 2");
  EXPECT_EQ(error_of({"transcript", "correct-speaker", "R", "--correction-json",
                      R"({"source":"microphone","start_ms":1,"end_ms":2,"speaker_id":"a"})"}),
            "Invalid speaker correction: missing field `previous_speaker_id` at line 1 column 64");
  EXPECT_EQ(error_of({"transcript", "correct-speaker", "R", "--correction-json",
                      R"({"source":"m","start_ms":1,"end_ms":2,"previous_speaker_id":"u","speaker_id":"a","note":1})"})
                .substr(0, 56),
            "Invalid speaker correction: unknown field `note`, expect");
  EXPECT_EQ(error_of({"transcript", "speaker-matches", "R", "--target-json", R"({"source":"m","start_ms":-1})"}).substr(0, 51),
            "Invalid voice target: invalid value: integer `-1`, ");
}

TEST(ResolvePreset, MergesPresetWithRunOptions) {
  const auto command = [](std::vector<std::string> words) {
    words.insert(words.begin(), {"transcribe", "--preset", "p"});
    words.insert(words.end(), {"--last", "5m"});
    return transcribe(std::move(words));
  };
  PresetExecutionSettings selected;
  selected.audio_input.microphone =
      SourceSpeakerConfig{SourceSpeakerConfig::Diarize{domain::SpeakerCandidates::selected({}), std::nullopt, {}}};
  selected.keywords = {"preset-term"};
  selected.situation = domain::PresetSituation{};
  selected.cloud_asr_mode = domain::CloudAsrMode::LiteJa;
  selected.processing_location = domain::ProcessingLocation::Local;
  selected.pipeline = domain::PresetPipeline::Separated;

  auto r = RetroactiveTranscribeCliCommand::resolve_preset(command({"--microphone-max-speakers", "2"}), selected);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(json::to_compact(*r.value().audio_input.microphone),
            R"({"mode":"diarize","identification":{"mode":"selected","additional_speakers":[]},"max_speakers":2,"output_filter":{"mode":"all"}})");
  EXPECT_EQ(r.value().keywords, (std::vector<std::string>{"preset-term"}));
  EXPECT_EQ(r.value().situation, selected.situation);
  EXPECT_EQ(r.value().cloud_asr_mode, domain::CloudAsrMode::LiteJa);
  EXPECT_EQ(r.value().processing_location, ProcessingLocationChoice::Local);
  EXPECT_EQ(r.value().pipeline, domain::PresetPipeline::Separated);
  EXPECT_FALSE(r.value().preset_input);

  auto own = RetroactiveTranscribeCliCommand::resolve_preset(
      command({"--keyword", "mine", "--processing-location", "cloud", "--cloud-asr-mode", "quality"}), selected);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own.value().keywords, (std::vector<std::string>{"mine"}));
  EXPECT_EQ(own.value().processing_location, ProcessingLocationChoice::Cloud);
  EXPECT_EQ(own.value().cloud_asr_mode, domain::CloudAsrMode::Quality);

  PresetExecutionSettings fixed;
  fixed.audio_input.microphone = SourceSpeakerConfig{SourceSpeakerConfig::Fixed{"me"}};
  fixed.audio_input.microphone_echo_cancellation = domain::MicrophoneEchoCancellation{{"a"}};
  fixed.audio_input.applications.push_back({"a", SourceSpeakerConfig::default_diarize()});
  EXPECT_EQ(RetroactiveTranscribeCliCommand::resolve_preset(command({"--microphone-speaker", "bob"}), fixed).error().display(),
            "--microphone-fixed-speaker cannot be used with --microphone-speaker or --microphone-max-speakers");
  EXPECT_EQ(RetroactiveTranscribeCliCommand::resolve_preset(command({"--microphone-no-diarization"}), fixed)
                .value()
                .audio_input.microphone,
            (SourceSpeakerConfig{SourceSpeakerConfig::Plain{}}));
  auto app_only = RetroactiveTranscribeCliCommand::resolve_preset(command({"--source", "application"}), fixed);
  ASSERT_TRUE(app_only.ok());
  EXPECT_EQ(json::to_compact(app_only.value().audio_input),
            R"({"microphone":null,"applications":[{"bundle_id":"a","speaker":)" + kDefaultMic + "}]}");

  PresetExecutionSettings no_mic;
  no_mic.audio_input.applications.push_back({"a", SourceSpeakerConfig::default_diarize()});
  auto ignored = RetroactiveTranscribeCliCommand::resolve_preset(command({"--microphone-speaker", "bob"}), no_mic);
  ASSERT_TRUE(ignored.ok());
  EXPECT_FALSE(ignored.value().audio_input.microphone);

  // An explicit audio input replaces the preset's sources; the command keeps its own situation.
  auto explicit_input = RetroactiveTranscribeCliCommand::resolve_preset(
      command({"--situation", "memo"}), selected);
  ASSERT_TRUE(explicit_input.ok());
  EXPECT_EQ(explicit_input.value().situation->kind, domain::SituationKind::Memo);

  auto no_preset = transcribe({"transcribe", "--last", "5m"});
  EXPECT_EQ(RetroactiveTranscribeCliCommand::resolve_preset(no_preset, selected).value(), no_preset);

  // The parser keeps --preset away from --audio-file; a command assembled with both is refused.
  auto file = transcribe({"transcribe", "--audio-file", "a.m4a", "--recorded-at", "2026-09-11T15:00:00Z"});
  file.preset_input = TranscribePresetInput{"p", {}, std::nullopt};
  EXPECT_EQ(RetroactiveTranscribeCliCommand::resolve_preset(file, selected).error().display(),
            "file input does not support recording presets");
}

}  // namespace
}  // namespace vd::cli
