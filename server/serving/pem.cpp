/*
 * Walks the text line by line and gathers each block twice: its lines with breaks for `text`, and
 * joined without them for decoding into `der` at the END line. A single damaged block fails the
 * whole parse, whereas text without any block gives an empty list.
 */
#include "server/serving/pem.h"

namespace tvk::serving {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::optional<std::string> base64_decode(std::string_view body) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0, padding = 0, symbols = 0;
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    const int v = value(c);
    // Padding may only end the body, so a symbol after '=' is refused like a character outside the
    // alphabet.
    if (v < 0 || padding > 0) return std::nullopt;
    ++symbols;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Takes the oldest 8 bits not yet written. For "TW" (19, 22) the 12 bits give 19 * 4 + 22 /
      // 16 = 77, 'M', and 4 bits stay for the next symbol.
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // '=' counts as a symbol: "TQ==" has four and yields one byte, its 4 leftover bits being
  // dropped. An empty body passes and yields no bytes.
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  return out;
}

// The label of a "-----BEGIN x-----" / "-----END x-----" line.
std::optional<std::string_view> label_of(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix) || !line.ends_with(kDashes) || line.size() < prefix.size() + kDashes.size())
    return std::nullopt;
  return line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
}

}  // namespace

std::optional<std::vector<PemBlock>> parse_pem(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::optional<PemBlock> open;
  std::string body;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // Without a final line break the rest of the text is the last line, and removing all of it
    // ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!open) {
      if (auto label = label_of(line, kBegin)) {
        open = PemBlock{std::string(*label), {}, std::string(line) + "\n"};
        body.clear();
      }
      continue;
    }
    open->text += std::string(line) + "\n";
    if (line.starts_with(kEnd)) {
      auto label = label_of(line, kEnd);
      if (!label || *label != open->label) return std::nullopt;
      auto der = base64_decode(body);
      if (!der) return std::nullopt;
      open->der = std::move(*der);
      blocks.push_back(std::move(*open));
      open.reset();
      continue;
    }
    // Whatever is not an END line counts as body, so a second BEGIN inside a block fails the
    // decoding on its '-'.
    body += line;
  }
  if (open) return std::nullopt;
  return blocks;
}

}  // namespace tvk::serving
