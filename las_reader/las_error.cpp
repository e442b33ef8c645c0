/*
 * Turns an error into one printable line and finds the text its span covers. Both take raw bytes
 * that may not be UTF-8: cuts are moved off continuation bytes, and quoted text is decoded one
 * character at a time to choose between copying it and escaping it.
 */
#include "las_reader/las_error.h"

#include <algorithm>

#include "las_reader/text.h"

namespace tvk::las {

namespace {

void append_hex_escape(std::string& out, std::uint32_t code, bool byte) {
  static constexpr char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do buf[n++] = digits[code & 0xF], code >>= 4;
  while (code != 0);
  out += byte ? "\\x{" : "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

// Length of a well-formed UTF-8 sequence at `i` and its code point; 0 for an invalid byte.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  // 0xC0 and 0xC1 could only begin overlong two-byte forms and are refused here, which is why the
  // overlong test below covers just lengths 3 and 4.
  std::size_t len = b0 < 0x80                 ? 1
                    : b0 >= 0xC2 && b0 < 0xE0 ? 2
                    : b0 >= 0xE0 && b0 < 0xF0 ? 3
                    : b0 >= 0xF0 && b0 < 0xF5 ? 4
                                              : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The lead byte's payload bits, then six from each continuation byte: C3 A9 gives 0x03, then
  // 0x03 << 6 | 0x29 = 0xE9.
  cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Characters shown as escapes although they are valid: controls, and the invisible format
// characters that would make the line misleading.
bool shown_as_escape(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
      append_hex_escape(out, static_cast<unsigned char>(c), true);
      // Only one byte is consumed, so a valid character right after a broken sequence is still
      // found.
      ++i;
    } else if (shown_as_escape(cp)) {
      append_hex_escape(out, cp, false);
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

std::string_view kind_reason(FloatErrorReason r) {
  return r == FloatErrorReason::Empty ? "empty text" : "invalid text";
}

}  // namespace

std::string_view LasError::span_text() const {
  const std::string_view in = input;
  std::size_t begin = std::min<std::uint64_t>(span.offset, in.size());
  // Clamping against what is left after `begin` avoids adding offset and length, which could
  // overflow. `end` is computed before `begin` moves back: in a four-byte text whose middle two
  // bytes are one character, span {2, 1} moves begin from 2 to 1 while end stays 3.
  std::size_t end = begin + std::min<std::uint64_t>(span.length, in.size() - begin);
  while (begin > 0 && begin < in.size() && (static_cast<unsigned char>(in[begin]) & 0xC0) == 0x80) --begin;
  end = char_boundary_at_or_after(in, end);
  return in.substr(begin, end - begin);
}

std::string to_string(const ByteSpan& span) {
  return "{ offset: " + std::to_string(span.offset) + ", length: " + std::to_string(span.length) + " }";
}

std::string to_string(const LasError& e) {
  std::string out;
  const std::string_view input = e.input;
  // If the limit falls inside a character, the cut moves back to its start: with 2047 letters and
  // then a two-byte character, byte 2048 is a continuation byte and 2047 bytes are shown.
  std::size_t shown = std::min(input.size(), kShownInputBytes);
  while (shown < input.size() && shown > 0 && (static_cast<unsigned char>(input[shown]) & 0xC0) == 0x80) --shown;
  out.reserve(shown + 128);
  out += "LasError { input: ";
  append_quoted(out, input.substr(0, shown));
  if (shown < input.size()) out += "\u2026";
  out += ", span: ";
  out += to_string(e.span);
  out += ", label: ";
  if (e.label) {
    out += "Some(";
    append_quoted(out, *e.label);
    out += ')';
  } else {
    out += "None";
  }
  out += ", kind: ";
  switch (e.kind.kind) {
    case LasErrorKind::Case::ParseFloatError:
      out += "ParseFloatError(";
      out += kind_reason(e.kind.float_error);
      out += ')';
      break;
    case LasErrorKind::Case::Context:
      out += "Context(";
      append_quoted(out, e.kind.context);
      out += ')';
      break;
    case LasErrorKind::Case::Other: out += "Other"; break;
    case LasErrorKind::Case::VerificationError: out += "VerificationError"; break;
  }
  out += " }";
  return out;
}

}  // namespace tvk::las
