/*
 * Converts gRPC header values between their text form and the values the server works with. The
 * functions keep no state between calls and depend only on their arguments. The timeout and base64
 * readers return nothing on malformed input, while percent_decode() cannot fail and copies what it
 * cannot decode.
 */
#include "server/grpc/headers.h"

#include <array>
#include <cstdint>

namespace tvk::rpc {

std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view value) {
  for (char c : value) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are negative in one case
    // and above 0x7e in the other.
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  // One digit and a unit at least, eight digits and a unit at most. n therefore stays at or below
  // 99999999 and cannot overflow.
  if (value.size() < 2 || value.size() > 9) return std::nullopt;
  const char unit = value.back();
  value.remove_suffix(1);
  std::int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  using namespace std::chrono;
  std::int64_t unit_ns = 0;
  switch (unit) {
    case 'H': unit_ns = nanoseconds(hours(1)).count(); break;
    case 'M': unit_ns = nanoseconds(minutes(1)).count(); break;
    case 'S': unit_ns = nanoseconds(seconds(1)).count(); break;
    case 'm': unit_ns = nanoseconds(milliseconds(1)).count(); break;
    case 'u': unit_ns = nanoseconds(microseconds(1)).count(); break;
    case 'n': unit_ns = 1; break;
    default: return std::nullopt;
  }
  // 99999999H is far beyond what nanoseconds hold.
  const std::int64_t max_ns = nanoseconds(max_grpc_timeout).count();
  // Comparing by division avoids the overflow that multiplying first would cause: for "2562048H"
  // the quotient is 876000, so the cap is returned.
  return nanoseconds(n > max_ns / unit_ns ? max_ns : n * unit_ns);
}

namespace {
constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As a signed char, 0xC3 would shift to a negative index; unsigned, it gives digits 12 and 3,
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7e && c != '%') {
      out += ch;
    } else {
      out += '%';
      out += hex_digits[c >> 4];
      out += hex_digits[c & 0xf];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound needs two characters after the "%": in "%zz%4" the second "%" is at 3, and 3 + 2 <
    // 5 fails, so it is copied.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
      // Decoded output is not read again, so "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else
      return std::nullopt;
    // Only the low `bits` bits are still unread; older ones may fall off the top. For "aGk" the
    // values 26, 6 and 36 yield 104 and 105, "hi", with 2 bits left over.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (bits >= 6) return std::nullopt;  // one character alone cannot end a group
  return out;
}

}  // namespace tvk::rpc
