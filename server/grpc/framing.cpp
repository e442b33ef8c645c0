/*
 * Cuts a byte stream that arrives in arbitrary pieces into messages, and writes the prefix for
 * outgoing ones. feed() fills the prefix first, checks flag and length once it is whole, then
 * appends body bytes up to that length. Bytes past a message's end are left to the caller, who
 * passes them again.
 */
#include "server/grpc/framing.h"

#include <algorithm>

namespace tvk::rpc {

void write_message_prefix(char* out, std::uint32_t size) {
  out[0] = 0;
  out[1] = static_cast<char>(size >> 24);
  out[2] = static_cast<char>(size >> 16);
  out[3] = static_cast<char>(size >> 8);
  out[4] = static_cast<char>(size);
}

void MessageReader::next() noexcept {
  complete_ = false;
  prefix_filled_ = 0;
  expected_ = 0;
  body_.clear();
}

std::variant<std::size_t, FramingError> MessageReader::feed(std::string_view bytes) {
  // Dropping the finished message here lets a caller loop on feed() alone, without calling next().
  if (complete_) next();
  std::size_t taken = 0;
  if (prefix_filled_ < message_prefix_size) {
    const std::size_t n = std::min(bytes.size(), message_prefix_size - prefix_filled_);
    std::copy_n(bytes.data(), n, prefix_ + prefix_filled_);
    prefix_filled_ += n;
    taken += n;
    if (prefix_filled_ < message_prefix_size) return taken;
    const auto flag = static_cast<std::uint8_t>(prefix_[0]);
    if (flag == 1) return FramingError{FramingFault::CompressedFlag, 1};
    if (flag != 0) return FramingError{FramingFault::InvalidFlag, flag};
    // Going through uint8_t keeps bytes from 0x80 up from being sign-extended. Length bytes 00 01
    // 11 70 give 65536 + 4352 + 112 = 70000.
    const auto b = [&](int i) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>(prefix_[i])); };
    const std::uint64_t size = b(1) << 24 | b(2) << 16 | b(3) << 8 | b(4);
    if (size > limit_) return FramingError{FramingFault::TooLarge, size};
    expected_ = static_cast<std::size_t>(size);
    // The room grows with what arrives, not with what the prefix claims: a few bytes must not
    // make the server hold megabytes.
    body_.reserve(std::min(expected_, initial_room));
  }
  const std::size_t n = std::min(bytes.size() - taken, expected_ - body_.size());
  body_.append(bytes.data() + taken, n);
  taken += n;
  // An empty message is complete with its prefix, since 0 == 0.
  complete_ = body_.size() == expected_;
  return taken;
}

}  // namespace tvk::rpc
