/*
 * Copies the text and lowers only its ASCII capitals, one byte at a time, so bytes of 0x80 and
 * above stay as they are.
 */
#include "util/ascii.h"

namespace pansift {

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

}  // namespace pansift
