#include "helpers/gdal/text_forms.h"

#include <cstdint>
#include <cstdio>

namespace tvk::gdal {

namespace {

constexpr char32_t k_invalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `pos`; returns the code point and advances `pos`, or returns
// k_invalid and advances past the maximal invalid prefix (at least one byte), as WHATWG and
// Unicode's "best practice" for U+FFFD substitution say.
char32_t decode(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length = 0;
  char32_t cp = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return k_invalid;
  }
  std::size_t i = pos + 1;
  for (int n = 1; n < length; ++n, ++i) {
    if (i >= s.size()) {
      pos = i;
      return k_invalid;
    }
    const std::uint8_t b = byte(i);
    if (b < (n == 1 ? lo : 0x80) || b > (n == 1 ? hi : 0xBF)) {
      pos = i;
      return k_invalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = decode(text, pos);
    char buf[16];
    if (cp == k_invalid) {
      for (std::size_t i = start; i < pos; ++i) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(static_cast<std::uint8_t>(text[i])));
        out += buf;
      }
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = decode(text, pos);
    if (cp == k_invalid)
      append_utf8(out, 0xFFFD);
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!is_white_space(decode(text, pos))) return false;
  return true;
}

std::optional<std::size_t> nul_position(std::string_view text) {
  const auto pos = text.find('\0');
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

std::string nul_byte_message(std::size_t position) {
  return "nul byte found in provided data at position: " + std::to_string(position);
}

}  // namespace tvk::gdal
