/*
 * Pins down two ways of replacing text with tables of cases, then compares ReplaceAll with a plain
 * model on random texts. ReplaceAll acts as if it searched from the start again after each
 * replacement, while ReplaceAllFrom goes on behind the inserted text. Thus "aaa" with "aa" to "a"
 * ends as "a" in the first and as "aa" in the second.
 */
#include "services/replace_all.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct Case {
  std::string text, searched, replacement, expected;
};

TEST(ReplaceAll, Table) {
  const Case cases[] = {
      {R"(C:\rec\a.mp4)", "\\", "/", "C:/rec/a.mp4"},
      {"", "\\", "/", ""},
      {"abc", "", "x", "abc"},
      {"aaa", "aa", "a", "a"},          // restarting finds the match the first replacement made
      {"abab", "ab", "ba", "bbaa"},     // each swap can expose a new match before it
      {"xaabb", "ab", "", "x"},
      {"no match", "zz", "y", "no match"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ReplaceAll(text, c.searched, c.replacement), c.expected) << c.text;
  }
}

TEST(ReplaceAllFrom, Table) {
  const Case cases[] = {
      {"a b\nc  d\n\n", " ", "", "ab\ncd\n\n"},
      {"\n\n\nx\n", "\n", "", "x"},
      {"aaa", "aa", "a", "aa"},  // continues after the inserted text
      {"abab", "ab", "ba", "baba"},
      {"a", "a", "aa", "aa"},    // the replacement may hold the searched text
      {"abc", "", "x", "abc"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ReplaceAllFrom(text, c.searched, c.replacement), c.expected) << c.text;
  }
}

// The plain definition: restart at the start after every replacement.
std::string RestartingReplace(std::string text, const std::string& searched, const std::string& replacement) {
  // Ends only when the rule cannot produce matches for ever, so "a" to "aa" or an empty searched
  // text must not be passed.
  for (std::size_t i; (i = text.find(searched)) != std::string::npos;) text.replace(i, searched.size(), replacement);
  return text;
}

TEST(ReplaceAll, MatchesRestartingFromTheStart) {
  const std::pair<std::string, std::string> rules[] = {
      {"ab", "ba"}, {"aa", "a"}, {"aba", "b"}, {"abc", "ca"}, {"ab", ""}, {"b", "c"}, {"aab", "ba"},
  };
  // The fixed seed gives the same texts in every run.
  std::mt19937 rng(7);
  for (const auto& [searched, replacement] : rules) {
    for (int round = 0; round < 300; ++round) {
      std::string text;
      const int length = static_cast<int>(rng() % 16);
      // Three letters and at most 15 characters make matches, and matches created by replacements,
      // frequent.
      for (int i = 0; i < length; ++i) text += static_cast<char>('a' + rng() % 3);
      std::string ours = text;
      ReplaceAll(ours, searched, replacement);
      ASSERT_EQ(ours, RestartingReplace(text, searched, replacement)) << text << " " << searched;
    }
  }
}

}  // namespace
