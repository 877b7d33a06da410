// The property-list reader every program of the bundle uses.
#include "platform/bundle/info_plist.hpp"

#include <gtest/gtest.h>

namespace vd::platform {
namespace {

std::optional<InfoPlist> plist(const std::string& entries) {
  return parse_info_plist(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n");
}

TEST(InfoPlist, ValuesOfEveryTypeAsJson) {
  auto p = plist(
      "  <key>Name</key> <string>Zo &amp; &lt;vezor&gt; &#x41;&#66;</string>\n"
      "  <!-- a comment -->\n"
      "  <key>Empty</key><string/>\n"
      "  <key>Count</key><integer>42</integer>\n"
      "  <key>Below</key><integer>-3</integer>\n"
      "  <key>Ratio</key><real>0.5</real>\n"
      "  <key>On</key><true/>\n"
      "  <key>Off</key><false/>\n"
      "  <key>When</key><date>2026-01-02T03:04:05Z</date>\n"
      "  <key>Bytes</key><data>\n  AAEC\n  </data>\n"
      "  <key>List</key><array><string>a</string><integer>1</integer><array/></array>\n"
      "  <key>ZozovezorVerification</key><dict><key>build</key><integer>7</integer><key>issue</key>"
      "<integer>12</integer></dict>\n"
      "  <key>Count</key><integer>43</integer>\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text("Name"), "Zo & <vezor> AB");
  EXPECT_EQ(p->text("Empty"), "");
  EXPECT_EQ(p->text("Count"), std::nullopt);  // not text
  const std::string expected =
      R"({"Below":-3,"Bytes":"AAEC","Count":43,"Empty":"","List":["a",1,[]],"Name":"Zo & <vezor> AB","Off":false,)"
      R"("On":true,"Ratio":0.5,"When":"2026-01-02T03:04:05Z","ZozovezorVerification":{"build":7,"issue":12}})";
  EXPECT_EQ(json::Value(p->values).to_compact(), expected);
}

TEST(InfoPlist, AnythingButAWellFormedDictionaryIsRefused) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"JSON", R"({"CFBundleIdentifier":"x"})"},
      {"array root", "<plist><array><string>x</string></array></plist>"},
      {"key without value", "<plist><dict><key>A</key></dict></plist>"},
      {"value without key", "<plist><dict><string>x</string></dict></plist>"},
      {"unknown type", "<plist><dict><key>A</key><number>1</number></dict></plist>"},
      {"unclosed string", "<plist><dict><key>A</key><string>x</dict></plist>"},
      {"markup in text", "<plist><dict><key>A</key><string>x<b>y</b></string></dict></plist>"},
      {"unknown entity", "<plist><dict><key>A</key><string>&nbsp;</string></dict></plist>"},
      {"not an integer", "<plist><dict><key>A</key><integer>1x</integer></dict></plist>"},
      {"text after the root", "<plist><dict/></plist><dict/>"},
      {"mismatched close", "<plist><dict><key>A</key><array></dict></array></plist>"},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_info_plist(text)) << name;
  EXPECT_TRUE(parse_info_plist("<plist><dict/></plist>"));
  EXPECT_TRUE(parse_info_plist("<dict><key>A</key><string>b</string></dict>"));
}

}  // namespace
}  // namespace vd::platform
