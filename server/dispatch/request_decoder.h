#pragma once
// Decoding of request messages with the protocol's own failure texts.
//
// libprotobuf alone is more lenient than the protocol (it keeps a known field that arrives with
// another wire type as an unknown field), so the bytes are first checked against the message's
// descriptor; that check also words the failure: "failed to decode Protobuf message: " followed,
// innermost first, by "Message.field: " for each enclosing field, then the fault.

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "core/error.h"

namespace tvk::dispatch {

inline constexpr std::string_view decode_failure_prefix = "failed to decode Protobuf message: ";
// Nesting of messages and groups allowed below the top-level message.
inline constexpr int decode_recursion_limit = 100;

struct WireCheck {
  bool has_unknown_fields = false;
};

// Checks that `bytes` decode as the message `descriptor` describes. The error's message is the
// full failure text (prefix included).
Result<WireCheck> check_wire_format(std::string_view bytes, const google::protobuf::Descriptor& descriptor);

// Decodes `bytes` into `message` (cleared first). Fields of undefined tags are skipped and not
// kept. The error's message is the full failure text sent to the client.
Result<void> decode_request(std::string_view bytes, google::protobuf::Message& message);

}  // namespace tvk::dispatch
