// Window titles as the desktops store them, turned into the UTF-8 the report
// carries, and cut to the report's length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class TitleEncoding {
  kUtf8,          // _NET_WM_NAME, or a WM_NAME of type UTF8_STRING
  kLatin1,        // WM_NAME of type STRING
  kCompoundText,  // WM_NAME of type COMPOUND_TEXT: only its ASCII text is kept
};

// The title as valid UTF-8. It ends at the first NUL; bytes that are not valid
// UTF-8 become U+FFFD, so a reader decoding the report never stumbles.
std::string TitleToUtf8(std::string_view bytes, TitleEncoding encoding);
// The same into `out`, whose storage is reused from one window to the next.
void TitleToUtf8(std::string_view bytes, TitleEncoding encoding, std::string& out);

// How many bytes of `text` fit in `max_bytes` without splitting a character.
std::size_t Utf8CutLength(std::string_view text, std::size_t max_bytes);
