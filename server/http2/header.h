#pragma once

#include <string>
#include <vector>

namespace tvk::http2 {

struct Header {
  std::string name;  // lower case, as HTTP/2 sends it
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

}  // namespace tvk::http2
