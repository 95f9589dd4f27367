/*
 * Table-driven gtest checks for ASCII case folding and hex-digit parsing. Each test loops over
 * input and expected pairs, and SCOPED_TRACE labels any failure with the input. The cases show
 * that only A–Z or a–z change, that neighbours such as '@', '[', '`' and '{' stay as they are, and
 * that bytes of 0x80 and above pass through unchanged.
 */
#include "util/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace pansift {
namespace {

TEST(AsciiLower, FoldsOnlyAsciiCapitals) {
  struct Case {
    char in;
    char out;
  } cases[] = {
      {'A', 'a'},   {'Z', 'z'},       {'M', 'm'},       {'a', 'a'}, {'z', 'z'},
      {'0', '0'},   {'@', '@'},       {'[', '['},       {'`', '`'}, {'{', '{'},
      {'\0', '\0'}, {'\x81', '\x81'}, {'\xC1', '\xC1'},  // a GBK lead byte: never a letter
  };
  for (const Case& c : cases) {
    // Casting through unsigned char first makes a byte such as '\xC1' trace as 193, not as a
    // negative number.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.in)));
    EXPECT_EQ(AsciiLower(c.in), c.out);
  }
}

TEST(AsciiLower, TextKeepsEveryOtherByte) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"HTTPS", "https"},
      {"Pan.Example.COM:443", "pan.example.com:443"},
      {".MP4", ".mp4"},
      {"\xB5\xE7\xD3\xB0.AVI", "\xB5\xE7\xD3\xB0.avi"},  // GBK bytes as they are
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  // The three-byte case, built with an explicit length, checks that a NUL inside the text does not
  // end the conversion.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AsciiLower(c.in), c.out);
  }
}

TEST(AsciiUpper, RaisesOnlyAsciiSmallLetters) {
  struct Case {
    char in;
    char out;
  } cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'Z', 'Z'},
      {'9', '9'}, {'`', '`'}, {'{', '{'}, {'-', '-'}, {'\xE1', '\xE1'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.in)));
    EXPECT_EQ(AsciiUpper(c.in), c.out);
  }
}

TEST(HexDigitValue, DigitsAndBothCasesOfLetters) {
  struct Case {
    char32_t in;
    int value;
  } cases[] = {
      {U'0', 0},  {U'9', 9},  {U'a', 10}, {U'f', 15}, {U'A', 10},   {U'F', 15},
      {U'c', 12}, {U'D', 13}, {U'g', -1}, {U'G', -1}, {U'/', -1},   {U':', -1},
      {U'@', -1}, {U'`', -1}, {U' ', -1}, {U'%', -1}, {0x0000, -1}, {0xFF10, -1},  // full-width 0
  };
  for (const Case& c : cases) {
    // Digits map to 0–9 and letters a–f or A–F map to 10–15; every other code point gives -1.
    SCOPED_TRACE(static_cast<unsigned>(c.in));
    EXPECT_EQ(HexDigitValue(c.in), c.value);
  }
  // A byte of 0x80 and above, as a (signed) char and as a UTF-16 unit.
  EXPECT_EQ(HexDigitValue('\xE1'), -1);
  EXPECT_EQ(HexDigitValue(u'\u0661'), -1);  // Arabic-Indic one: not an ASCII digit
  // A char16_t letter still parses, so UTF-16 units are accepted as well as char and char32_t.
  EXPECT_EQ(HexDigitValue(u'b'), 11);
}

}  // namespace
}  // namespace pansift
