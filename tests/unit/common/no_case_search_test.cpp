#include "common/no_case_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {
namespace {

// The plain definition: some start position where every byte matches after
// folding A-Z onto a-z.
bool Reference(std::string_view text, std::string_view needle) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

TEST(NoCaseSearchTest, Cases) {
  const std::string longText = "0123456789abcdefGHIJKLMNOPqrstuvwxyz.part01.RAR";
  struct Case {
    std::string_view text;
    std::string_view needle;
    bool found;
  };
  const std::vector<Case> cases = {
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "abcd", false},
      {"Holiday Beach.JPG", "holiday", true},
      {"Holiday Beach.JPG", "beach.jpg", true},
      {"Holiday Beach.JPG", "BEACH.JPX", false},
      {"x", "X", true},
      {"x", "y", false},
      // Only A-Z fold: '@' (0x40) and '`' (0x60), '[' and '{' differ by the
      // case bit but are different characters.
      {"mail@host", "mail`host", false},
      {"a[1]", "A{1}", false},
      {"a[1]", "A[1]", true},
      // UTF-8 bytes match exactly; no folding of non-ASCII letters.
      {"Caf\xc3\xa9 Cr\xc3\xa8me", "CAF\xc3\xa9", true},
      {"Caf\xc3\xa9", "caf\xc3\x89", false},
      // Matches at the start, at the very end, and across the 16-byte steps.
      {longText, "0123", true},
      {longText, "part01.rar", true},
      {longText, ".RAR", true},
      {longText, "fgh", true},
      {longText, "fGhIjKlMnOpQ", true},
      {longText, "pq", true},
      {longText, "qR", true},
      {longText, "rar.", false},
      // First two bytes match often, the rest late or never.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "AAB", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "AAB", false},
      {"ababababababababababababababababababac", "abac", true},
  };
  for (const auto& [text, needle, found] : cases) {
    EXPECT_EQ(ContainsNoCase(text, needle), found) << "'" << text << "' / '" << needle << "'";
  }
}

TEST(NoCaseSearchTest, AgreesWithThePlainDefinitionOnRandomTexts) {
  // A small alphabet with both cases and the case-bit look-alikes gives many
  // near hits at every position of texts of every length around the 16-byte
  // steps of the scan.
  const std::string alphabet = "aAbB@`[{";
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  auto make = [&](size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
  };
  int found = 0;
  for (size_t len = 0; len <= 70; ++len) {
    for (int round = 0; round < 60; ++round) {
      const std::string text = make(len);
      const std::string needle = make(1 + round % 5);
      const bool expected = Reference(text, needle);
      ASSERT_EQ(ContainsNoCase(text, needle), expected) << "'" << text << "' / '" << needle << "'";
      found += expected;
    }
  }
  // Both answers occur often.
  EXPECT_GT(found, 500);
  EXPECT_LT(found, 71 * 60 - 500);
}

}  // namespace
}  // namespace quillet
