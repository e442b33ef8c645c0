// The request decoding of every method: the wire check with its failure texts, then libprotobuf.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "fuzz/fuzz_check.h"
#include "server/dispatch/method_table.h"
#include "server/dispatch/request_decoder.h"

namespace {

std::unique_ptr<google::protobuf::Message> new_request(const tvk::dispatch::Method& method) {
  const auto* descriptor = tvk::dispatch::request_descriptor(method);
  return std::unique_ptr<google::protobuf::Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

}  // namespace

// The first byte picks the method; the rest is the request message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& method = tvk::dispatch::methods()[data[0] % tvk::dispatch::method_count];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto request = new_request(method);
  auto decoded = tvk::dispatch::decode_request(bytes, *request);
  if (!decoded) {
    const std::string& text = decoded.error().message;
    tvk::fuzz::check(text.starts_with(tvk::dispatch::decode_failure_prefix), "decode failure prefix", text);
    tvk::fuzz::check(tvk::is_valid_utf8(text), "decode failure text not UTF-8", text);
    // The wire check accepts only what libprotobuf accepts.
    tvk::fuzz::check(text != std::string(tvk::dispatch::decode_failure_prefix) + "invalid data",
                     "wire check passed what libprotobuf refused", method.name);
    return 0;
  }
  // What was accepted encodes again and decodes to the same message.
  const std::string again = request->SerializeAsString();
  auto copy = new_request(method);
  auto redecoded = tvk::dispatch::decode_request(again, *copy);
  tvk::fuzz::check(redecoded.has_value(), "re-encoded request refused", method.name);
  tvk::fuzz::check(copy->SerializeAsString() == again, "re-encoded request differs", method.name);
  return 0;
}
