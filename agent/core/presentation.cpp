#include "agent/core/presentation.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace agent {

namespace {

using vd::json::Value;

const std::vector<std::pair<std::string_view, std::string_view>> kTable = {
    {"不明", "Unknown"},
    {"録音を準備中", "Preparing recording"},
    {"音源ごとの状態", "Status by source"},
    {"一時停止 / 再開", "Pause / resume"},
    {"Zozovezorを開く", "Open Zozovezor"},
    {"録音を停止して常駐を終了", "Stop recording and quit agent"},
    {"録音を再開", "Resume recording"},
    {"録音を一時停止", "Pause recording"},
    {"録音設定を適用できません", "Could not apply recording settings"},
    {"録音を一時停止中", "Recording paused"},
    {"録音を保存して終了中", "Saving recording and quitting"},
    {"録音対象が未設定です", "No recording sources configured"},
    {"一部の音源を録音できません", "Some sources could not be recorded"},
    {"録音状態を確認してください", "Check recording status"},
    {"録音中（一部の音源を準備中）", "Recording (some sources preparing)"},
    {"録音中", "Recording"},
    {"録音中（待機中の音源あり）", "Recording (some sources waiting)"},
    {"待機中（アプリの音声開始待ち）", "Waiting for app audio"},
    {"待機中（対象アプリの起動待ち）", "Waiting for target app to launch"},
    {"録音開始に失敗しました", "Recording start failed"},
    {"設定を確認し、常駐を終了して再起動してください", "Check settings, quit the agent, and restart it"},
    {"録音を開始できません", "Could not start recording"},
    {"録音ログを整理できません", "Could not rotate recording logs"},
    {"未反映の設定あり", "Unapplied settings"},
    {"状態取得済み", "Status retrieved"},
    {"マイク", "Microphone"},
    {"音源", "Source"},
    {"未保存", "Not saved"},
    {"別のrecorderと競合しています", "Conflicting recorder"},
    {"既存サービスを停止してから再起動してください", "Stop the existing service before restarting"},
    {"録音の終了を確認中", "Checking recording shutdown"},
    {"通信回復後に停止要求を再試行します", "Will retry stopping when communication recovers"},
    {"終了が完了しなかったため、セッションの終了要求を取り消しました",
     "Shutdown did not finish; the session's quit request was cancelled"},
    {"録音状態を取得できません", "Could not retrieve recording status"},
    {"常駐を終了しました", "Agent stopped"},
    {"操作に失敗しました", "Operation failed"},
    {"録音操作に失敗しました", "Recording operation failed"},
};

const std::string* text_member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m ? m->as_string() : nullptr;
}

std::optional<double> number_of(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->as_u64()) return static_cast<double>(*u);
  if (const auto* i = v->as_i64()) return static_cast<double>(*i);
  if (const auto* f = v->as_f64()) return *f;
  return std::nullopt;
}

// The text form of a JSON value as a status line shows it; null and missing give "".
std::string text_form(const Value* v) {
  if (v == nullptr || v->is_null()) return "";
  if (const auto* s = v->as_string()) return *s;
  return v->to_compact();
}

std::string format(const char* pattern, double a) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, a);
  return buffer;
}

std::string icu_format(icu::DateFormat* formatter, double unixSeconds) {
  if (formatter == nullptr) return "";
  // The zone is read again every time, so a change of the user's zone shows at once.
  formatter->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString out;
  formatter->format(unixSeconds * 1000.0, out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& languageTable() { return kTable; }

bool isStartFailureTitle(std::string_view title) {
  for (const std::string_view ja : {std::string_view("録音開始に失敗しました"), std::string_view("録音を開始できません")}) {
    if (title == ja || title == localized(ja, true)) return true;
  }
  return false;
}

std::string localized(std::string_view text, bool english) {
  if (english) {
    for (const auto& [ja, en] : kTable)
      if (ja == text) return std::string(en);
  }
  return std::string(text);
}

RecordingPresentation RecordingPresentation::resolve(std::string_view state, const vd::json::Array& sources,
                                                     bool configurationError) {
  if (configurationError) return {"録音設定を適用できません", "!"};
  if (state == "paused") return {"録音を一時停止中", "Ⅱ"};
  if (state == "shutting_down") return {"録音を保存して終了中", "◌"};
  if (sources.empty()) return {"録音対象が未設定です", "○"};
  int active = 0, starting = 0, waitingAudio = 0, problems = 0;
  for (const Value& source : sources) {
    static const Value kEmpty = vd::json::Object{};
    const Value* stateObject = source.find("state");
    if (stateObject == nullptr) stateObject = &kEmpty;
    const std::string* kind = text_member(*stateObject, "kind");
    const std::string* detail = text_member(*stateObject, "detail");
    const Value* sourceObject = source.find("source");
    const std::string* bundle = sourceObject ? text_member(*sourceObject, "bundle_id") : nullptr;
    if (kind && *kind == "active") {
      ++active;
    } else if (kind && *kind == "starting") {
      ++starting;
    } else if (kind && *kind == "unavailable" && bundle && detail &&
               (*detail == "target application is not running; waiting for launch" ||
                *detail == "capture target application is not running: " + *bundle)) {
      // waiting for the application to launch
    } else if (kind && *kind == "unavailable" && bundle && detail &&
               *detail == "application audio process has not appeared") {
      ++waitingAudio;
    } else {
      ++problems;
    }
  }
  const int total = static_cast<int>(sources.size());
  if (problems > 0) return active > 0 ? RecordingPresentation{"一部の音源を録音できません", "!"}
                                      : RecordingPresentation{"録音状態を確認してください", "!"};
  if (starting > 0) return active > 0 ? RecordingPresentation{"録音中（一部の音源を準備中）", "◌"}
                                      : RecordingPresentation{"録音を準備中", "◌"};
  if (active == total) return {"録音中", "●"};
  if (active > 0) return {"録音中（待機中の音源あり）", "●"};
  if (waitingAudio > 0) return {"待機中（アプリの音声開始待ち）", "○"};
  return {"待機中（対象アプリの起動待ち）", "○"};
}

std::string RecordingPresentation::storageUsage(double usedBytes, std::optional<std::uint64_t> maxBytes) {
  const double gib = 1073741824.0;
  if (!maxBytes || *maxBytes == UINT64_MAX) return format("%.2f GiB", usedBytes / gib);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.2f / %.0f GiB", usedBytes / gib, static_cast<double>(*maxBytes) / gib);
  return buffer;
}

std::string summaryLine(const Value& status, bool english) {
  const Value* sourcesValue = status.find("sources");
  const vd::json::Array* sources = sourcesValue ? sourcesValue->as_array() : nullptr;
  int active = 0, total = 0;
  if (sources) {
    for (const Value& s : *sources) {
      ++total;
      const Value* st = s.find("state");
      const std::string* kind = st ? text_member(*st, "kind") : nullptr;
      if (kind && *kind == "active") ++active;
    }
  }
  const double used = number_of(status.find("disk_usage_bytes")).value_or(0.0);
  std::optional<std::uint64_t> max;
  if (const Value* m = status.find("max_bytes"); m && m->as_u64()) max = *m->as_u64();
  const std::string storage = RecordingPresentation::storageUsage(used, max);
  const Value* configuration = status.find("configuration");
  std::string saved, applied;
  if (configuration && configuration->is_object()) {
    saved = text_form(configuration->find("saved_revision"));
    applied = text_form(configuration->find("applied_revision"));
  }
  const std::string settings = localized(saved == applied ? "状態取得済み" : "未反映の設定あり", english);
  const std::string counts = std::to_string(active) + "/" + std::to_string(total);
  if (english) return "Sources " + counts + " · " + storage + " · " + settings;
  return "音源 " + counts + " ・ " + storage + " ・ " + settings;
}

std::string mediumTime(double unixSeconds, bool english) {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, icu::Locale(english ? "en_US" : "ja_JP")));
  return icu_format(formatter.get(), unixSeconds);
}

std::vector<std::string> sourceLines(const vd::json::Array& sources, bool english) {
  std::vector<std::string> lines;
  for (const Value& s : sources) {
    const Value* sourceObject = s.find("source");
    std::string name;
    const std::string* kindOfSource = sourceObject ? text_member(*sourceObject, "source") : nullptr;
    const std::string* bundle = sourceObject ? text_member(*sourceObject, "bundle_id") : nullptr;
    if (kindOfSource && *kindOfSource == "microphone") name = localized("マイク", english);
    else if (bundle) name = *bundle;
    else name = localized("音源", english);
    const Value* st = s.find("state");
    const Value* kindValue = st ? st->find("kind") : nullptr;
    const std::string kind = kindValue ? text_form(kindValue) : "unknown";
    const std::string detail = st ? text_form(st->find("detail")) : "";
    const auto latest = number_of(s.find("latest_finalized_unix_ms"));
    const std::string time = latest ? mediumTime(*latest / 1000.0, english) : localized("未保存", english);
    lines.push_back(name + ": " + kind + " ・ " + (english ? "Last saved" : "最終保存") + " " + time + " " + detail);
  }
  return lines;
}

std::string environmentLabel(const vd::platform::InfoPlist& info) {
  const auto value = info.text("ZozovezorEnvironment");
  if (value == "prd") return "";
  if (value == "stg") return "STG";
  if (value == "local") return "LOCAL";
  return "?";
}

std::string appIdentifier(const vd::platform::InfoPlist& info) {
  return info.text("CFBundleIdentifier").value_or("不明");
}

std::string buildDescription(const vd::platform::InfoPlist& info) {
  const std::string name = info.text("CFBundleDisplayName").value_or("Zozovezor");
  const std::string version = info.text("CFBundleShortVersionString").value_or("不明");
  std::string build = info.text("ViduzaDazoBuild").value_or(info.text("CFBundleVersion").value_or("不明"));
  return name + " · v" + version + " · Build " + build;
}

ButtonText buttonText(const std::string& label, const std::string& build, const std::string& parentApp,
                      const std::string& icon, const std::string& title) {
  auto join = [](const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& p : parts) {
      if (p.empty()) continue;
      if (!out.empty()) out += separator;
      out += p;
    }
    return out;
  };
  ButtonText b;
  b.title = join({label, icon == "!" ? "!" : ""}, " ");
  b.recordingImage = icon == "●" || icon == "!";
  b.accessibility = join({"Zozovezor", label, title}, " · ");
  b.tooltip = build + "\n" + title + "\n" + parentApp;
  return b;
}

std::string draftStateLabel(std::string_view state, bool english) {
  struct Row {
    std::string_view state, ja, en;
  };
  static const Row kRows[] = {
      {"stopped", "停止中", "Stopped"},
      {"stopping", "停止中…", "Stopping…"},
      {"running", "稼働中", "Running"},
      {"processing", "準備・処理中", "Preparing / processing"},
      {"delayed", "遅延", "Delayed"},
      {"failed", "要確認", "Needs attention"},
      {"unavailable", "常駐を確認してください", "Check background service"},
  };
  for (const auto& r : kRows)
    if (r.state == state) return std::string(english ? r.en : r.ja);
  return english ? "Unknown" : "状態不明";
}

std::string draftStatusTitle(std::string_view state, const Value* latestCompletedMs, bool english) {
  std::string title = std::string(english ? "Continuous transcription: " : "常時文字起こし: ") +
                      draftStateLabel(state, english);
  if (const auto ms = number_of(latestCompletedMs)) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString("HH:mm"), icu::Locale(english ? "en_US" : "ja_JP"), status);
    if (U_SUCCESS(status)) title += " · " + icu_format(&formatter, *ms / 1000.0);
  }
  return title;
}

std::string draftToggleTitle(bool enabled, bool english) {
  if (english) return enabled ? "Stop draft generation" : "Start draft generation";
  return enabled ? "下書き生成を停止" : "下書き生成を開始";
}

std::string draftsAddress(std::string_view identifier) {
  static const std::string_view kDesktopPrefix = "com.vuradizozez.viduza-dazo.desktop.";
  std::string scheme = "zozovezor";
  if (identifier == "com.vidazir.zozovezor.prd") scheme = "zozovezor-prd";
  else if (identifier.starts_with(kDesktopPrefix)) scheme = "zozovezor-" + std::string(identifier.substr(kDesktopPrefix.size()));
  return scheme + "://drafts";
}

}  // namespace agent
