// The `why` sent to the running copy for a command or a process: whatever
// bytes a program or process name holds, it is 1 to 40 printable characters.

#include <string>

#include <gtest/gtest.h>

#include "app/hold_reason.h"

namespace kr {
namespace {

// Text and expectation are std::string, not C strings, because the NUL row is three zero bytes
// long: through a const char* it would arrive empty and test the fallback instead.
struct Case {
  const char* what;
  std::string text;
  std::string expected;
};

class HoldReason : public testing::TestWithParam<Case> {};

TEST_P(HoldReason, KeepsPrintableTextAndMarksTheRest) {
  const Case& c = GetParam();
  // Each row passes the same fallback, so a row expecting "fallback" says that nothing visible was
  // left: the empty name, blanks, ideographic spaces. A name of nothing but bad bytes does not
  // fall back; it becomes question marks.
  EXPECT_EQ(holdReason(c.text, "fallback"), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HoldReason,
    testing::Values(Case{"a plain name", "make", "make"}, Case{"empty", "", "fallback"},
                    Case{"spaces are printable", "my job", "my job"},
                    Case{"Japanese", "ビルド", "ビルド"}, Case{"a line end", "a\nb", "a?b"},
                    Case{"a tab and DEL", "a\tb\x7f", "a?b?"},
                    Case{"a C1 control",
                         "a\xC2\x85"
                         "z",
                         "a?z"},
                    Case{"a right-to-left override",
                         "gpj.\xE2\x80\xAE"
                         "exe",
                         "gpj.?exe"},
                    Case{"a left-to-right mark and an isolate", "\xE2\x80\x8Ex\xE2\x81\xA6", "?x?"},
                    Case{"a line separator",
                         "a\xE2\x80\xA8"
                         "z",
                         "a?z"},
                    Case{"a stray continuation byte",
                         "a\x80"
                         "z",
                         "a?z"},
                    Case{"a sequence cut short at the end", "ab\xE3\x83", "ab??"},
                    Case{"an overlong slash", "\xC0\xAF", "??"},
                    Case{"a surrogate", "\xED\xA0\x80", "???"},
                    Case{"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
                    Case{"forty characters stay", std::string(40, 'x'), std::string(40, 'x')},
                    Case{"the forty-first goes", std::string(41, 'x'), std::string(40, 'x')},
                    Case{"NUL bytes", std::string(3, '\0'), "???"},
                    Case{"a paragraph separator",
                         "a\xE2\x80\xA9"
                         "z",
                         "a?z"},
                    Case{"a byte-order mark", "\xEF\xBB\xBF", "?"},
                    Case{"a combining mark first",
                         "\xCC\x81"
                         "x",
                         "?x"},
                    Case{"a combining mark on a letter", "e\xCC\x81", "e\xCC\x81"},
                    Case{"blanks alone", "   ", "fallback"},
                    Case{"ideographic spaces alone", "\xE3\x80\x80\xE3\x80\x80", "fallback"}));

// The command line makes of any name what the running copy then accepts:
// there is one rule, not two that could drift apart.
TEST(HoldReason, IsAlwaysWhatTheRunningCopyAccepts) {
  // With 45 blanks before the "x", the first forty characters are blank, so cutting after the
  // check for blanks would let an all-blank reason through.
  const std::string texts[] = {
      "make",
      "",
      "   ",
      "a\nb",
      "\xE2\x80\xAE",
      "\xE2\x80\xA8",
      "\xCC\x81",
      "\xEF\xBB\xBF",
      "\xE3\x80\x80",
      "\xC0\xAF",
      std::string(100, 'x'),
      std::string(45, ' ') + "x",
      "\xCC\x81\xCC\x81\xCC\x81",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(validHoldReason(holdReason(text, "command")));
  }
}

TEST(HoldReason, CountsCharactersNotBytes) {
  // Each kana takes three bytes in UTF-8, so forty are 120 bytes. A limit of forty bytes would end
  // inside the fourteenth character.
  std::string kana;
  for (int i = 0; i < 41; ++i) kana += "あ";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "あ";
  EXPECT_EQ(holdReason(kana, "x"), forty);
}

// A path ending in a slash gives an empty name, the input for which holdReason uses its fallback.
TEST(ProgramName, IsWhatFollowsTheLastSlash) {
  EXPECT_EQ(programName("/usr/bin/make"), "make");
  EXPECT_EQ(programName("make"), "make");
  EXPECT_EQ(programName("./build.sh"), "build.sh");
  EXPECT_EQ(programName("dir/"), "");
}

}  // namespace
}  // namespace kr
