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

// The most of a title that any row shows: the report's 254 bytes.
constexpr std::size_t kTitleKeptBytes = 254;
// What a desktop says of a title beyond this is never looked at: the bytes a
// row can show and the three more that may finish its last character. A UTF-8
// or Latin-1 title cut here converts to the same first 254 bytes as the whole.
constexpr std::size_t kTitleReadBytes = kTitleKeptBytes + 3;

// The title as a row can show it: converted, and cut to kTitleKeptBytes at a
// character boundary, so that a peer's long titles cost no more than short
// ones. UTF-8 and Latin-1 are read only up to kTitleReadBytes; compound text,
// whose escapes take room but show nothing, is read whole (X11 bounds it).
void ReportableTitle(std::string_view bytes, TitleEncoding encoding, std::string& out);
