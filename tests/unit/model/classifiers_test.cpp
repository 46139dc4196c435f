/*
 * Checks how free text is classified into an image mode and a channel type by case-insensitive
 * substring tests, where the first test to hit wins, and checks equalsNoCase.
 */
#include <gtest/gtest.h>

#include "viraduve/records.h"

namespace viraduve {
namespace {

TEST(Classifiers, ImageModeFirstSubstringHitWins) {
  const struct { const char* text; ImageMode mode; } cases[] = {
      {"chemi", ImageMode_Chemi},          {"CHEMI fluo", ImageMode_Chemi},
      {"uv dna", ImageMode_UV},            {"DNA", ImageMode_UV_WHITE},
      {"vis uv", ImageMode_Vis},           {"Fluorescence", ImageMode_Fluo},
      {"universal", ImageMode_Universal},  {"", ImageMOde_Other},
      {"Unknown", ImageMOde_Other},        {"Protein", ImageMode_Protein},
  };
  // "uv dna" gives UV and "vis uv" gives Vis, so vis is tried before uv and uv before dna. Empty
  // text falls to ImageMOde_Other.
  for (const auto& c : cases) EXPECT_EQ(toImageMode(c.text), c.mode) << c.text;
}

TEST(Classifiers, ChannelTypeFirstSubstringHitWins) {
  // Empty text gives ChType_Live.
  EXPECT_EQ(toChannelType(""), ChType_Live);
  EXPECT_EQ(toChannelType("Membrane"), ChType_Membrane);
  EXPECT_EQ(toChannelType("uv"), ChType_NA);
  EXPECT_EQ(toChannelType("fluo chemi"), ChType_Fluo);
  EXPECT_EQ(toChannelType("protein vis"), ChType_Vis);
}

TEST(Classifiers, EqualsNoCase) {
  // Two empty strings compare unequal.
  EXPECT_FALSE(equalsNoCase("", ""));
  EXPECT_FALSE(equalsNoCase("a", ""));
  EXPECT_TRUE(equalsNoCase("Lane-7A", "lane-7a"));
  EXPECT_FALSE(equalsNoCase("abc", "abcd"));
  EXPECT_FALSE(equalsNoCase("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
}

}  // namespace
}  // namespace viraduve
