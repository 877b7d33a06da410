// Deep links without a window: the scheme of each kind of build, the link of a run identifier
// with its encoding and refusals, received links and the pending link as the page reads it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend/core/context.hpp"
#include "shell/deep_links.hpp"
#include "shell/ext_commands.hpp"
#include "desktop/shell_ext/shell_fixture.hpp"

namespace {

using namespace desktop::shell;
namespace backend = desktop::backend;
namespace json = vd::json;
using shell_test::command;

constexpr const char* kRelease = "com.vidazir.zozovezor.prd";

TEST(DeepLinks, SchemeFollowsTheApplicationIdentifier) {
  const std::pair<const char*, const char*> cases[] = {
      {kRelease, "zozovezor-prd"},
      {"com.vuradizozez.viduza-dazo.desktop.qa", "zozovezor-qa"},
      {"com.vuradizozez.viduza-dazo.desktop.", "zozovezor-"},
      {"com.vuradizozez.viduza-dazo.desktop", "zozovezor"},  // one character short of the prefix
      {"com.vidazir.other", "zozovezor"},
      {"com.vidazir.zozovezor.prd.x", "zozovezor"},
      {"", "zozovezor"},
  };
  for (const auto& [identifier, scheme] : cases) EXPECT_EQ(link_scheme(identifier), scheme) << identifier;
}

TEST(DeepLinks, DesktopEntryDeclaresTheReleaseScheme) {
  std::ifstream entry(std::string(VD_SOURCE_DIR) + "/desktop/packaging/com.vidazir.zozovezor.prd.desktop");
  ASSERT_TRUE(entry);
  const std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  const std::string declared = "\nMimeType=x-scheme-handler/" + link_scheme(backend::kBundleIdentifier) + ";\n";
  EXPECT_NE(text.find(declared), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=zozovezor-desktop %U\n"), std::string::npos) << text;
}

TEST(DeepLinks, TranscriptLinkEncodesTheIdentifierAsOnePathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"20260101T120000_000+0900-123-1", "zozovezor-prd://transcripts/20260101T120000_000+0900-123-1"},
      {"a b", "zozovezor-prd://transcripts/a%20b"},
      {"...", "zozovezor-prd://transcripts/..."},
      {"#%?\"<>`{}", "zozovezor-prd://transcripts/%23%25%3F%22%3C%3E%60%7B%7D"},
      {"会議", "zozovezor-prd://transcripts/%E4%BC%9A%E8%AD%B0"},
      {"a;b=c&d'e", "zozovezor-prd://transcripts/a;b=c&d'e"},
  };
  for (const auto& [id, link] : cases) {
    auto made = transcript_link(kRelease, id);
    ASSERT_TRUE(made) << id << ": " << made.error().display();
    EXPECT_EQ(*made, link);
  }
  auto qa = transcript_link("com.vuradizozez.viduza-dazo.desktop.qa", "r1");
  ASSERT_TRUE(qa);
  EXPECT_EQ(*qa, "zozovezor-qa://transcripts/r1");
}

TEST(DeepLinks, IdentifiersThatCouldNameAnotherPathAreRefused) {
  const std::string refused[] = {"",    ".",      "..",      "a/b",          "a\\b",
                                 "a\nb", "tab\tx", "del\x7f", "c1\xc2\x85x", std::string("nul\0x", 5)};
  for (const auto& id : refused) {
    auto made = transcript_link(kRelease, id);
    ASSERT_FALSE(made) << id;
    EXPECT_EQ(made.error().display(), "Invalid transcript ID");
  }
}

TEST(DeepLinks, ASchemeThatIsNoURLSchemeFailsWithTheParsersText) {
  // The part after the build prefix becomes the scheme; a space cannot be in one.
  auto made = transcript_link("com.vuradizozez.viduza-dazo.desktop.q a", "r1");
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().display().empty());
  EXPECT_NE(made.error().display(), "Invalid transcript ID");
}

TEST(DeepLinks, ReceivedLinksOfThisSchemeArePendingEmittedAndBringTheWindowForward) {
  PendingLink pending;
  desktop::test::FakeEventSink events;
  int presented = 0;
  const std::vector<std::string> first = {"zozovezor-prd://transcripts/one", "https://example.com/x",
                                          "zozovezor-qa://transcripts/other", "zozovezor-prd://drafts"};
  opened(kRelease, first, pending, events, [&] { ++presented; });
  const std::vector<std::string> second = {"zozovezor-prd://transcripts/a%20b"};
  opened(kRelease, second, pending, events, [&] { ++presented; });

  ASSERT_EQ(events.events.size(), 3u);
  EXPECT_EQ(events.events[0], (std::pair<std::string, std::string>{"transcript-deep-link", R"("zozovezor-prd://transcripts/one")"}));
  EXPECT_EQ(events.events[1].second, R"("zozovezor-prd://drafts")");
  EXPECT_EQ(events.events[2].second, R"("zozovezor-prd://transcripts/a%20b")");
  EXPECT_EQ(presented, 3);
  EXPECT_EQ(pending.get(), "zozovezor-prd://transcripts/a%20b");
}

TEST(DeepLinks, CommandsReplyTheLinkAndThePendingLinkWithoutClearingIt) {
  backend::Context ctx("/nonexistent-state", backend::Bundle{kRelease, {}}, {});
  EXPECT_EQ(command("current_deep_link").body(ctx, json::Object{})->to_compact(), "null");

  PendingLink pending;
  attach_shell({.pending_link = &pending});
  EXPECT_EQ(command("current_deep_link").body(ctx, json::Object{})->to_compact(), "null");
  pending.set("zozovezor-prd://transcripts/r1");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(command("current_deep_link").body(ctx, json::Object{})->to_compact(),
              R"("zozovezor-prd://transcripts/r1")");
  }
  detach_shell();

  json::Object args;
  args["id"] = json::Value("a b");
  EXPECT_EQ(command("transcript_link").body(ctx, args)->to_compact(), R"("zozovezor-prd://transcripts/a%20b")");
  args["id"] = json::Value("..");
  EXPECT_EQ(command("transcript_link").body(ctx, args).error().display(), "Invalid transcript ID");
  args["id"] = json::Value(7);
  EXPECT_FALSE(command("transcript_link").body(ctx, args));
}

}  // namespace
