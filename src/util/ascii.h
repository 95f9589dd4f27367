// ASCII letters and hex digits, whatever the locale: the service's names, headers,
// escapes and SQL keywords are ASCII, and a GBK byte of 0x80 or above is never a
// letter here.
#pragma once

#include <string>
#include <string_view>

namespace pansift {

/// `c` in lower case when it is an ASCII capital; any other byte as it is.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `c` in upper case when it is an ASCII small letter; any other byte as it is.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `text` with every ASCII capital in lower case; other bytes kept.
std::string AsciiLower(std::string_view text);

/// The value of a hex digit (0-9, a-f, A-F) as a byte or a UTF-16 unit; -1 for
/// anything else.
constexpr int HexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

}  // namespace pansift
