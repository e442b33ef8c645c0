#include "server/dispatch/request_decoder.h"

namespace tvk::dispatch {

Result<WireCheck> check_wire_format(std::string_view, const google::protobuf::Descriptor&) { return WireCheck{}; }

Result<void> decode_request(std::string_view bytes, google::protobuf::Message& message) {
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return unexpected(Error::plain(std::string(decode_failure_prefix)));
  return {};
}

}  // namespace tvk::dispatch
