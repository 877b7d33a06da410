// The summary.md text: escaping, clock texts, the optional blocks and the two languages.

#include "adapters/conversation_library/summary_markdown.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace vd::adapters::summary {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(VD_SOURCE_DIR) + "/tests/engine/adapters/conversation_library/golden/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ports::TranscriptionRunMetadata run(std::string run_id, std::string title) {
  ports::TranscriptionRunMetadata m;
  m.entry.run_id = std::move(run_id);
  m.entry.title = std::move(title);
  return m;
}

// The part of the page between two markers, for checks of one block.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const auto a = text.find(from);
  if (a == std::string::npos) return "<missing " + from + ">";
  const auto b = text.find(to, a + from.size());
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(SummaryEscape, CellAndCollapsedText) {
  const struct {
    std::string in, cell, text;
  } cases[] = {
      {"<b>", "&lt;b&gt;", "&lt;b&gt;"},
      {"a&b", "a&amp;b", "a&amp;b"},
      {"line\nbreak", "line&#10;break", "line break"},
      {"tab\there", "tab&#9;here", "tab here"},
      {"esc\x1b[31m", "esc&#27;\\[31m", "esc&#27;\\[31m"},
      {"c1\xc2\x85x", "c1&#133;x", "c1 x"},  // U+0085 is both control and white space
      {"del\x7f", "del&#127;", "del&#127;"},
      {"!#()*+-.[\\]_`{|}", "\\!\\#\\(\\)\\*\\+\\-\\.\\[\\\\\\]\\_\\`\\{\\|\\}", "\\!\\#\\(\\)\\*\\+\\-\\.\\[\\\\\\]\\_\\`\\{\\|\\}"},
      {"  two  spaces\n and\u3000ideographic  ", "  two  spaces&#10; and\u3000ideographic  ", "two spaces and ideographic"},
      {"日本語: 50% ~ @$", "日本語: 50% ~ @$", "日本語: 50% ~ @$"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markdown_cell(c.in), c.cell) << c.in;
    EXPECT_EQ(escape_markdown(c.in), c.text) << c.in;
  }
}

TEST(SummaryClock, MinutesBelowAnHourHoursFromThere) {
  const struct {
    std::uint64_t ms;
    const char* text;
  } cases[] = {{0, "00:00"},        {425999, "07:05"},         {3599999, "59:59"},
               {3600000, "01:00:00"}, {3723000, "01:02:03"}, {360000000, "100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(clock_text(c.ms), c.text) << c.ms;
}

TEST(SummarySpeakerIds, UnidentifiedForms) {
  for (const char* id : {"", "UNKNOWN", "UNKNOWN_1", "UNKNOWN_+7", "UNKNOWN_007", "UNKNOWN_18446744073709551615"})
    EXPECT_TRUE(is_unidentified_speaker(id)) << id;
  for (const char* id : {"UNKNOWN_0", "UNKNOWN_x", "UNKNOWN_", "UNKNOWN_+", "UNKNOWN_-1", "UNKNOWN_18446744073709551616",
                         "unknown", "spk_1"})
    EXPECT_FALSE(is_unidentified_speaker(id)) << id;
}

TEST(SummaryRender, JapaneseGolden) {
  auto m = run("20250314T093000_250+0900-4242-1", "週次  定例\n会議 (第3回)");
  m.entry.started_at_unix_ms = 1741912200250;
  m.entry.duration_ms = 3725000;
  m.summary = "売上は+5%、次回は_来週_。\n詳細は<別紙>参照。";
  m.outline = {{0, "開始"}, {3600000, "予算 & 計画"}, {54000000, "振り返り [次回]"}};
  SummarySpeakers speakers{{{"spk_1", "田中 <PM>"}, {"guest-2", "guest-2"}}, true};
  EXPECT_EQ(render_summary(m, speakers, false), golden("summary-ja.md"));
}

TEST(SummaryRender, EnglishGolden) {
  auto m = run("20231114T164320_500-0530-77-3", "Design review: v2.0 *final*");
  m.entry.started_at_unix_ms = 1700000000500;
  m.entry.duration_ms = 3599999;
  m.summary = "  ";
  m.outline = {{0, "Intro"}, {125000, "Q&A <live>"}};
  EXPECT_EQ(render_summary(m, SummarySpeakers{{}, true}, true), golden("summary-en.md"));
}

TEST(SummaryRender, FooterSizesAreFixed) {
  const auto m = run("r", "t");
  const std::string ja = render_summary(m, {}, false);
  const std::string en = render_summary(m, {}, true);
  EXPECT_EQ(ja.size() - ja.find("\n\n## 詳細"), 288u);
  EXPECT_EQ(en.size() - en.find("\n\n## Details"), 258u);
}

TEST(SummaryRender, MinimalPageHasNoOptionalBlocks) {
  EXPECT_EQ(render_summary(run("plain", "Untitled"), {}, true),
            "# Untitled\n\n- Run ID: plain\n\n## Summary\n\n"
            "This recording has no summary. Refer to the transcript for details." +
                golden("summary-en.md").substr(golden("summary-en.md").find("\n\n## Details")));
}

TEST(SummaryRender, StartTextInTheRunOffset) {
  const struct {
    const char* run_id;
    std::uint64_t start;
    const char* line;  // empty: no start line
  } cases[] = {
      {"20240101T000000_000+0000-1-1", 1704067200000, "- Started at: 2024-01-01T00:00:00Z\n"},
      {"no-offset", 1704067200125, "- Started at: 2024-01-01T00:00:00.125Z\n"},
      {"20240101T090000_000+0900-1-1", 1704067200100, "- Started at: 2024-01-01T09:00:00.1+09:00\n"},
      {"20231231T190000_000-0500-1-1", 1704067200000, "- Started at: 2023-12-31T19:00:00-05:00\n"},
      {"x", 253402300799999, "- Started at: 9999-12-31T23:59:59.999Z\n"},
      {"x", 253402300800000, ""},
      // The shift to +09:00 leaves year 9999: no start line, and rendering goes on.
      {"99991231T235959_999+0900-1-1", 253402300799999, ""},
  };
  for (const auto& c : cases) {
    auto m = run(c.run_id, "t");
    m.entry.started_at_unix_ms = c.start;
    const std::string page = render_summary(m, {}, true);
    const auto at = page.find("- Started at: ");
    const std::string line = at == std::string::npos ? "" : page.substr(at, page.find('\n', at) + 1 - at);
    EXPECT_EQ(line, c.line) << c.run_id << " " << c.start;
    EXPECT_NE(page.find("- Run ID: "), std::string::npos);
  }
}

TEST(SummaryRender, OutlineLabels) {
  // 2024-03-10T23:00:00Z in a UTC run; the second entry crosses midnight.
  auto m = run("20240310T230000_000+0000-1-1", "t");
  m.entry.started_at_unix_ms = 1710111600000;
  m.outline = {{0, "a"}, {3600000, "b"}};
  EXPECT_EQ(between(render_summary(m, {}, true), "## Topics", "\n\n## Details"),
            "## Topics\n\nTimes are in UTC+00:00:00. Parentheses show elapsed time since recording started.\n\n"
            "- 23:00:00 (elapsed 00:00) a\n- 2024-03-11 00:00:00 (elapsed 01:00:00) b");

  // No start time, and an entry whose absolute time would overflow.
  m.entry.started_at_unix_ms.reset();
  const std::string ja = render_summary(m, {}, false);
  EXPECT_NE(ja.find("- 絶対時刻不明（開始から00:00） a\n- 絶対時刻不明（開始から01:00:00） b\n\n## 詳細"), std::string::npos);
  m.entry.started_at_unix_ms = 1;
  m.outline = {{UINT64_MAX, "late"}, {253402300799999, "bound"}};
  const std::string en = render_summary(m, {}, true);
  EXPECT_NE(en.find("- Time unknown (elapsed 5124095576030:25:51) late\n"), std::string::npos) << en;
  EXPECT_NE(en.find("- Time unknown (elapsed 70389527:59:59) bound\n"), std::string::npos) << en;
}

TEST(SummaryRender, SpeakerBlocks) {
  const auto m = run("r", "t");
  const std::string table_only = render_summary(m, {{{"a", "A"}}, false}, true);
  EXPECT_EQ(between(table_only, "## Speakers", "\n\n## Details"),
            "## Speakers\n\n| ID | Display name |\n| --- | --- |\n| a | A |\n");
  const std::string note_only = render_summary(m, {{}, true}, false);
  EXPECT_EQ(between(note_only, "## 話者", "\n\n## 詳細"), "## 話者\n\n話者を特定できない発言が含まれます。");
  EXPECT_EQ(render_summary(m, {}, false).find("## 話者"), std::string::npos);
  const std::string newline_name = render_summary(m, {{{"id", "two\nlines"}}, false}, true);
  EXPECT_NE(newline_name.find("| id | two&#10;lines |\n"), std::string::npos);
}

}  // namespace
}  // namespace vd::adapters::summary
