#pragma once
// Page bytes that several suites build: a text repeated, an ASCII page in UTF-16.

#include <cstddef>
#include <string>

inline std::string Repeat(const std::string& Unit, std::size_t Count) {
  std::string Text;
  Text.reserve(Unit.size() * Count);
  for (std::size_t I = 0; I < Count; ++I) Text += Unit;
  return Text;
}

// An ASCII page in UTF-16 after its byte order mark.
inline std::string Utf16(const std::string& Text, bool LittleEndian) {
  std::string Bytes = LittleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char C : Text) {
    Bytes += LittleEndian ? C : '\0';
    Bytes += LittleEndian ? '\0' : C;
  }
  return Bytes;
}
