// What the agent shows for a recorder status: the title and icon rules, the storage and
// summary texts, the source lines, the language table, the button texts and the draft lines.

#include "agent/core/presentation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>

namespace {

using agent::RecordingPresentation;
using vd::json::Value;

vd::json::Array sources(const std::string& json) {
  auto v = vd::json::parse(json);
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() && v->as_array() ? *v->as_array() : vd::json::Array{};
}

Value object(const std::string& json) {
  auto v = vd::json::parse(json);
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() ? *v : Value{};
}

const char* kMic = R"({"source":{"source":"microphone"},"state":{"kind":"active"}})";
const char* kMicStarting = R"({"source":{"source":"microphone"},"state":{"kind":"starting"}})";
const char* kAppLaunch =
    R"({"source":{"source":"application","bundle_id":"com.example.app"},"state":{"kind":"unavailable","detail":"target application is not running; waiting for launch"}})";
const char* kAppLaunchNamed =
    R"({"source":{"source":"application","bundle_id":"com.example.app"},"state":{"kind":"unavailable","detail":"capture target application is not running: com.example.app"}})";
const char* kAppLaunchOtherName =
    R"({"source":{"source":"application","bundle_id":"com.example.app"},"state":{"kind":"unavailable","detail":"capture target application is not running: com.other"}})";
const char* kAppAudio =
    R"({"source":{"source":"application","bundle_id":"com.example.app"},"state":{"kind":"unavailable","detail":"application audio process has not appeared"}})";
const char* kMicWaitingNoBundle =
    R"({"source":{"source":"microphone"},"state":{"kind":"unavailable","detail":"target application is not running; waiting for launch"}})";
const char* kPermission = R"({"source":{"source":"microphone"},"state":{"kind":"permission_required","detail":"x"}})";
const char* kNoState = R"({"source":{"source":"microphone"}})";

TEST(RecordingPresentation, FirstRuleThatAppliesChoosesTitleAndIcon) {
  struct Case {
    std::string state;
    std::string sources;
    bool configurationError;
    std::string title;
    std::string icon;
  };
  auto list = [](std::initializer_list<const char*> items) {
    std::string out = "[";
    for (const char* i : items) out += std::string(out.size() > 1 ? "," : "") + i;
    return out + "]";
  };
  const std::vector<Case> cases{
      {"active", list({kMic}), true, "録音設定を適用できません", "!"},
      {"paused", list({kMic}), false, "録音を一時停止中", "Ⅱ"},
      {"shutting_down", list({kMic}), false, "録音を保存して終了中", "◌"},
      {"active", "[]", false, "録音対象が未設定です", "○"},
      {"active", list({kMic, kPermission}), false, "一部の音源を録音できません", "!"},
      {"active", list({kPermission}), false, "録音状態を確認してください", "!"},
      {"active", list({kNoState}), false, "録音状態を確認してください", "!"},
      {"active", list({kMicWaitingNoBundle}), false, "録音状態を確認してください", "!"},
      {"active", list({kAppLaunchOtherName}), false, "録音状態を確認してください", "!"},
      {"active", list({kMic, kMicStarting}), false, "録音中（一部の音源を準備中）", "◌"},
      {"active", list({kMicStarting, kAppAudio}), false, "録音を準備中", "◌"},
      {"degraded", list({kMic}), false, "録音中", "●"},
      {"starting", list({kMic, kAppLaunch}), false, "録音中（待機中の音源あり）", "●"},
      {"active", list({kAppAudio, kAppLaunch}), false, "待機中（アプリの音声開始待ち）", "○"},
      {"active", list({kAppLaunch, kAppLaunchNamed}), false, "待機中（対象アプリの起動待ち）", "○"},
  };
  for (const auto& c : cases) {
    const auto p = RecordingPresentation::resolve(c.state, sources(c.sources), c.configurationError);
    EXPECT_EQ(p, (RecordingPresentation{c.title, c.icon})) << c.state << " " << c.sources;
  }
}

TEST(RecordingPresentation, StorageUsageWithAndWithoutLimit) {
  EXPECT_EQ(RecordingPresentation::storageUsage(0, std::nullopt), "0.00 GiB");
  EXPECT_EQ(RecordingPresentation::storageUsage(1610612736, std::nullopt), "1.50 GiB");
  EXPECT_EQ(RecordingPresentation::storageUsage(1610612736, UINT64_MAX), "1.50 GiB");
  EXPECT_EQ(RecordingPresentation::storageUsage(1610612736, 21474836480ull), "1.50 / 20 GiB");
}

TEST(SummaryLine, CountsActiveSourcesAndComparesRevisions) {
  const std::string two = std::string("[") + kMic + "," + kAppLaunch + "]";
  EXPECT_EQ(agent::summaryLine(object(R"({"sources":)" + two +
                                      R"(,"disk_usage_bytes":1610612736,"max_bytes":21474836480,"configuration":{"saved_revision":3,"applied_revision":3}})"),
                               true),
            "Sources 1/2 · 1.50 / 20 GiB · Status retrieved");
  EXPECT_EQ(agent::summaryLine(object(R"({"sources":)" + two +
                                      R"(,"configuration":{"saved_revision":3,"applied_revision":null}})"),
                               false),
            "音源 1/2 ・ 0.00 GiB ・ 未反映の設定あり");
  EXPECT_EQ(agent::summaryLine(object(R"({})"), true), "Sources 0/0 · 0.00 GiB · Status retrieved");
}

TEST(SourceLines, NameKindLastSavedTimeAndDetail) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto lines = agent::sourceLines(
      sources(std::string("[") + R"({"source":{"source":"microphone"},"state":{"kind":"active"},"latest_finalized_unix_ms":3723000},)" +
              kAppLaunch + R"(,{"source":{"source":"application"},"state":{}}])"),
      true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("Microphone: active ・ Last saved 1:02:03")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("AM ")) << lines[0];
  EXPECT_EQ(lines[1], "com.example.app: unavailable ・ Last saved Not saved target application is not running; "
                      "waiting for launch");
  EXPECT_EQ(lines[2], "Source: unknown ・ Last saved Not saved ");
  const auto japanese = agent::sourceLines(sources(std::string("[") + kNoState + "]"), false);
  EXPECT_EQ(japanese, std::vector<std::string>{"マイク: unknown ・ 最終保存 未保存 "});
  EXPECT_EQ(agent::mediumTime(3723, false), "1:02:03");
}

TEST(LanguageTable, ThirtySevenDistinctRowsTranslateOnlyInEnglish) {
  const auto& table = agent::languageTable();
  ASSERT_EQ(table.size(), 37u);
  std::set<std::string_view> japanese;
  for (const auto& [ja, en] : table) {
    japanese.insert(ja);
    EXPECT_EQ(agent::localized(ja, true), en);
    EXPECT_EQ(agent::localized(ja, false), ja);
  }
  EXPECT_EQ(japanese.size(), 37u);
  EXPECT_EQ(agent::localized("録音中", true), "Recording");
  EXPECT_EQ(agent::localized("録音中（待機中の音源あり）", true), "Recording (some sources waiting)");
  EXPECT_EQ(agent::localized("常駐を終了しました", true), "Agent stopped");
  EXPECT_EQ(agent::localized("Recorder is unavailable", true), "Recorder is unavailable");
  EXPECT_EQ(agent::localized("", true), "");
}

TEST(ParentInformation, LabelIdentifierAndBuildLine) {
  auto plist = [](const std::string& entries) {
    return vd::platform::parse_info_plist("<plist><dict>" + entries + "</dict></plist>").value();
  };
  struct Case {
    std::string entries;
    std::string label;
  };
  for (const auto& c : std::vector<Case>{{"<key>ZozovezorEnvironment</key><string>prd</string>", ""},
                                         {"<key>ZozovezorEnvironment</key><string>stg</string>", "STG"},
                                         {"<key>ZozovezorEnvironment</key><string>local</string>", "LOCAL"},
                                         {"<key>ZozovezorEnvironment</key><string>dev</string>", "?"},
                                         {"<key>ZozovezorEnvironment</key><true/>", "?"},
                                         {"", "?"}})
    EXPECT_EQ(agent::environmentLabel(plist(c.entries)), c.label) << c.entries;

  const auto full = plist(
      "<key>CFBundleIdentifier</key><string>com.vidazir.zozovezor.prd</string>"
      "<key>CFBundleDisplayName</key><string>Zozo &amp; Co</string>"
      "<key>CFBundleShortVersionString</key><string>1.2</string>"
      "<key>CFBundleVersion</key><string>7</string><key>ViduzaDazoBuild</key><string>99</string>"
      "<key>Nested</key><dict><key>a</key><string>b</string></dict>");
  EXPECT_EQ(agent::appIdentifier(full), "com.vidazir.zozovezor.prd");
  EXPECT_EQ(agent::buildDescription(full), "Zozo & Co · v1.2 · Build 99");
  EXPECT_FALSE(full.text("a"));
  const auto empty = plist("");
  EXPECT_EQ(agent::appIdentifier(empty), "不明");
  EXPECT_EQ(agent::buildDescription(empty), "Zozovezor · v不明 · Build 不明");
  EXPECT_EQ(agent::buildDescription(plist("<key>CFBundleVersion</key><string>7</string>")),
            "Zozovezor · v不明 · Build 7");
}

TEST(ButtonText, ProductionShowsOnlyTheProblemMark) {
  const auto ok = agent::buttonText("", "B", "/A.app", "●", "Recording");
  EXPECT_EQ(ok.title, "");
  EXPECT_TRUE(ok.recordingImage);
  EXPECT_EQ(ok.accessibility, "Zozovezor · Recording");
  EXPECT_EQ(ok.tooltip, "B\nRecording\n/A.app");
  const auto problem = agent::buttonText("", "B", "/A.app", "!", "Recording start failed");
  EXPECT_EQ(problem.title, "!");
  EXPECT_TRUE(problem.recordingImage);
  const auto staging = agent::buttonText("STG", "B", "/A.app", "!", "X");
  EXPECT_EQ(staging.title, "STG !");
  EXPECT_EQ(staging.accessibility, "Zozovezor · STG · X");
  const auto stopped = agent::buttonText("STG", "B", "/A.app", "○", "Agent stopped");
  EXPECT_EQ(stopped.title, "STG");
  EXPECT_FALSE(stopped.recordingImage);
}

TEST(DraftLines, StateLabelsTimesToggleAndAddress) {
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  const Value zero(uint64_t{0});
  const Value null;
  EXPECT_EQ(agent::draftStatusTitle("running", &zero, false), "常時文字起こし: 稼働中 · 09:00");
  EXPECT_EQ(agent::draftStatusTitle("failed", &null, true), "Continuous transcription: Needs attention");
  EXPECT_EQ(agent::draftStatusTitle("paused", nullptr, false), "常時文字起こし: 状態不明");
  EXPECT_EQ(agent::draftStatusTitle("unavailable", nullptr, true), "Continuous transcription: Check background service");
  EXPECT_EQ(agent::draftStateLabel("stopping", true), "Stopping…");
  EXPECT_EQ(agent::draftToggleTitle(true, true), "Stop draft generation");
  EXPECT_EQ(agent::draftToggleTitle(false, false), "下書き生成を開始");
  EXPECT_EQ(agent::draftsAddress("com.vidazir.zozovezor.prd"), "zozovezor-prd://drafts");
  EXPECT_EQ(agent::draftsAddress("com.vuradizozez.viduza-dazo.desktop.dev-0123456789"),
            "zozovezor-dev-0123456789://drafts");
  EXPECT_EQ(agent::draftsAddress("com.vuradizozez.viduza-dazo.desktop"), "zozovezor://drafts");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace
