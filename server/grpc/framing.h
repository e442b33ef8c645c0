#pragma once
// gRPC's length-prefixed messages on an HTTP/2 stream: a compression flag byte, a four-byte
// big-endian length, then the message bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tvk::rpc {

inline constexpr std::size_t message_prefix_size = 5;

// Writes the prefix of an uncompressed message of `size` bytes at `out`.
void write_message_prefix(char* out, std::uint32_t size);

// Why a request body cannot be read as messages.
enum class FramingFault : std::uint8_t {
  TooLarge,        // a message longer than the limit; `value` is its length
  CompressedFlag,  // flag 1 without an agreed encoding
  InvalidFlag,     // another flag; `value` is the flag
};

struct FramingError {
  FramingFault fault;
  std::uint64_t value = 0;
};

// Cuts received body bytes into messages. A message longer than the limit is refused as soon as
// its prefix arrives, so no more than `limit` bytes of one message are ever held.
class MessageReader {
 public:
  explicit MessageReader(std::size_t limit) : limit_(limit) {}

  // Takes the next bytes; stops at the first complete message, which is then available through
  // message() until the next call. Returns the number of bytes taken, or the fault.
  std::variant<std::size_t, FramingError> feed(std::string_view bytes);

  bool has_message() const noexcept { return complete_; }
  std::string_view message() const noexcept { return body_; }
  // Discards the message taken, so that feed() goes on with the next one.
  void next() noexcept;
  // True while part of a message has arrived but not the rest.
  bool in_message() const noexcept { return prefix_filled_ > 0 && !complete_; }
  // Bytes the reader holds for the message it is reading.
  std::size_t buffered() const noexcept { return body_.capacity(); }

 private:
  static constexpr std::size_t initial_room = 64 * 1024;
  std::size_t limit_;
  char prefix_[message_prefix_size]{};
  std::size_t prefix_filled_ = 0;
  std::size_t expected_ = 0;
  std::string body_;
  bool complete_ = false;
};

}  // namespace tvk::rpc
