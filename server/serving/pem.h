#pragma once
// PEM text: blocks between "-----BEGIN label-----" and "-----END label-----"; text outside blocks
// is ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvk::serving {

struct PemBlock {
  std::string label;
  std::string der;   // the decoded body
  std::string text;  // the block as written, BEGIN and END lines included, with a final line break
};

// Nothing when a block is damaged (no END line, another label at the END, a body that is not base64).
std::optional<std::vector<PemBlock>> parse_pem(std::string_view text);

}  // namespace tvk::serving
