#include "title_text.hpp"

#include <cstdint>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence that starts `text`, or 0 if it is not one.
std::size_t ValidSequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  std::uint32_t code;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool overlong = code < smallest[length];
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return (overlong || surrogate || code > 0x10FFFF) ? 0 : length;
}

void FromUtf8(std::string_view text, std::string& out) {
  std::size_t copied = 0;  // valid bytes are copied in runs, not one by one
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = ValidSequenceLength(text.substr(at));
    if (length != 0) {
      at += length;
      continue;
    }
    out.append(text.data() + copied, at - copied);
    out += kReplacement;
    copied = ++at;
  }
  out.append(text.data() + copied, at - copied);
}

void FromLatin1(std::string_view text, std::string& out) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

// COMPOUND_TEXT is ISO 2022: escape sequences switch the character set of the
// left half (GL); the right half (GR) is never ASCII. Keeping GL bytes only
// while GL holds ASCII gives the ASCII text and nothing mistaken for it.
void AsciiOfCompoundText(std::string_view text, std::string& out) {
  bool gl_is_ascii = true;  // the initial state
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x1B) {  // ESC, intermediates 0x20-0x2F, final 0x30-0x7E
      std::size_t end = i + 1;
      while (end < text.size() && text[end] >= 0x20 && text[end] <= 0x2F) ++end;
      if (end >= text.size()) break;
      const std::string_view designation = text.substr(i + 1, end - i - 1);
      if (designation == "(") {
        gl_is_ascii = text[end] == 'B';  // ESC ( B: ASCII into GL
      } else if (designation == "$(" || designation == "$") {
        gl_is_ascii = false;  // a multi-byte set into GL
      }
      i = end;
    } else if (byte == 0x9B) {  // CSI direction sequence: parameters up to a final byte
      while (i + 1 < text.size() && !(text[i + 1] >= 0x40 && text[i + 1] <= 0x7E)) ++i;
      ++i;
    } else if (gl_is_ascii && (byte == '\t' || byte == '\n' || (byte >= 0x20 && byte < 0x7F))) {
      out += static_cast<char>(byte);
    }
  }
}

}  // namespace

void TitleToUtf8(std::string_view bytes, TitleEncoding encoding, std::string& out) {
  out.clear();
  bytes = bytes.substr(0, bytes.find('\0'));
  switch (encoding) {
    case TitleEncoding::kUtf8:
      return FromUtf8(bytes, out);
    case TitleEncoding::kLatin1:
      return FromLatin1(bytes, out);
    case TitleEncoding::kCompoundText:
      return AsciiOfCompoundText(bytes, out);
  }
}

std::string TitleToUtf8(std::string_view bytes, TitleEncoding encoding) {
  std::string out;
  TitleToUtf8(bytes, encoding, out);
  return out;
}

std::size_t Utf8CutLength(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t length = max_bytes;
  // Back off to the start of the character that straddles the limit.
  while (length > 0 && IsContinuation(static_cast<unsigned char>(text[length]))) --length;
  return length;
}

void ReportableTitle(std::string_view bytes, TitleEncoding encoding, std::string& out) {
  if (encoding != TitleEncoding::kCompoundText) bytes = bytes.substr(0, kTitleReadBytes);
  TitleToUtf8(bytes, encoding, out);
  out.resize(Utf8CutLength(out, kTitleKeptBytes));
}
