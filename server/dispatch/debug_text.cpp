#include "server/dispatch/debug_text.h"

namespace tvk::dispatch {

std::string debug_text(const google::protobuf::Message& message) { return message.GetDescriptor()->name(); }

}  // namespace tvk::dispatch
