/*
 * Walks a request's bytes against its message descriptor before libprotobuf parses them, so that a
 * malformed request fails with a text naming the path to the fault. A single cursor moves forward
 * through the bytes, recursing into nested messages, map entries and groups without building
 * anything. Steps hand back either nothing or a fault, and the first fault ends the walk,
 * gathering field names as the recursion unwinds. Only bytes that pass are parsed, and unknown
 * fields are then dropped if the walk met some.
 */
#include "server/dispatch/request_decoder.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "helpers/log/utf8.h"

namespace tvk::dispatch {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// The values are those of a key's low three bits, so key() can cast to this type once it has
// refused 6 and 7.
enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// The names appear in the failure texts, so changing one changes the message a client gets.
std::string_view wire_type_name(WireType t) {
  switch (t) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "?";
}

// The wire type a field's values are written with (a packed list aside).
WireType own_wire_type(const FieldDescriptor& f) {
  switch (f.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64: return WireType::SixtyFourBit;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32: return WireType::ThirtyTwoBit;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE: return WireType::LengthDelimited;
    case FieldDescriptor::TYPE_GROUP: return WireType::StartGroup;
    // What is left are the varint integer types, bool and enums.
    default: return WireType::Varint;
  }
}

// A decoding fault: its description and the enclosing fields, innermost first.
struct Fault {
  std::string description;
  // The views point at names owned by the descriptors, so a fault has to be turned into text while
  // those exist.
  std::vector<std::pair<std::string_view, std::string_view>> fields;
};
using Check = std::optional<Fault>;

Check fault(std::string description) { return Fault{std::move(description), {}}; }

// Walks the bytes of one message as the protobuf wire format and the descriptor say. Nested
// fields are read against the end of the whole data; a nested message that then reaches past its
// own length fails with "delimited length exceeded", as a streaming decoder would.
class WireWalker {
 public:
  // Only pointers are kept: the bytes must outlive the walker.
  explicit WireWalker(std::string_view bytes)
      : p_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

  Check message(const Descriptor& d, const std::uint8_t* limit, int depth_left) {
    while (p_ < limit) {
      std::uint32_t tag = 0;
      WireType wt{};
      // A fault in the key itself gets no field name at this level, since no field is known yet;
      // the enclosing messages still add theirs.
      if (auto f = key(tag, wt)) return f;
      const FieldDescriptor* field = d.FindFieldByNumber(static_cast<int>(tag));
      Check c = field ? known_field(*field, wt, depth_left) : skip(wt, tag, depth_left);
      if (c) {
        if (field) {
          // A member of a oneof is reported under the oneof's name. The synthetic oneof behind a
          // proto3 optional field does not count here, so such a field keeps its own name.
          const auto* oneof = field->real_containing_oneof();
          c->fields.emplace_back(d.name(), oneof ? oneof->name() : field->name());
        }
        return c;
      }
    }
    // In `12 02 0a 02 61 62` the nested message should end after two bytes, but its string lies
    // within the data and moves the cursor two bytes past `limit`.
    if (p_ != limit) return fault("delimited length exceeded");
    return std::nullopt;
  }

  const std::uint8_t* end() const { return end_; }
  bool saw_unknown_fields() const { return unknown_; }

 private:
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  // A value takes at most ten bytes; a key or a length at most five, as libprotobuf reads them
  // (it refuses a longer one whatever its value).
  static constexpr int max_varint_bytes = 10;
  static constexpr int max_key_or_length_bytes = 5;

  // Each byte adds seven bits, lowest first: `80 80 80 80 10` gives 16 << 28, or 4294967296. Five
  // bytes can thus exceed 32 bits, which is why key() checks the range as well.
  Check varint(std::uint64_t& value, int max_bytes = max_varint_bytes) {
    value = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (p_ == end_) return fault("invalid varint");
      std::uint8_t b = *p_++;
      value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
      if (b < 0x80) {
        // Nine bytes fill 63 bits, so the tenth may only be 0 or 1; more would overflow the 64-bit
        // value.
        if (i == 9 && b > 1) return fault("invalid varint");
        return std::nullopt;
      }
    }
    return fault("invalid varint");
  }

  Check key(std::uint32_t& tag, WireType& wt) {
    std::uint64_t k = 0;
    if (auto f = varint(k, max_key_or_length_bytes)) return f;
    if (k > 0xffffffffu) return fault("invalid key value: " + std::to_string(k));
    // For example, 0x12 is 18: wire type 2 in the low bits and tag 2 above them.
    unsigned type = static_cast<unsigned>(k & 7);
    if (type > 5) return fault("invalid wire type value: " + std::to_string(type));
    wt = static_cast<WireType>(type);
    tag = static_cast<std::uint32_t>(k) >> 3;
    if (tag == 0) return fault("invalid tag value: 0");
    return std::nullopt;
  }

  Check advance(std::uint64_t n) {
    // Compared as a count, because forming `p_ + n` first could point outside the data.
    if (n > remaining()) return fault("buffer underflow");
    p_ += n;
    return std::nullopt;
  }

  // Leaves the cursor at the first byte of the content. On success `p_ + len` lies within the
  // data, which callers rely on when they form a limit or step over the content.
  Check length(std::uint64_t& len) {
    if (auto f = varint(len, max_key_or_length_bytes)) return f;
    if (len > remaining()) return fault("buffer underflow");
    return std::nullopt;
  }

  static Check expect(WireType found, WireType expected) {
    if (found == expected) return std::nullopt;
    return fault("invalid wire type: " + std::string(wire_type_name(found)) + " (expected " +
                 std::string(wire_type_name(expected)) + ")");
  }

  Check scalar(WireType wt) {
    std::uint64_t ignored = 0;
    switch (wt) {
      case WireType::Varint: return varint(ignored);
      case WireType::SixtyFourBit: return advance(8);
      case WireType::ThirtyTwoBit: return advance(4);
      // Consumes nothing, so the packed loop in known_field would never end on such a type;
      // is_packable() keeps those out.
      default: return std::nullopt;
    }
  }

  Check known_field(const FieldDescriptor& f, WireType wt, int depth_left) {
    const WireType own = own_wire_type(f);
    // A packable repeated field is accepted as one packed run or as one value per key, whichever
    // way the schema declares it. A run of 5 bytes over four-byte values ends at 8 and fails as
    // exceeding its length, or as an underflow if the data stops sooner.
    if (f.is_packable() && f.is_repeated() && wt == WireType::LengthDelimited) {
      std::uint64_t len = 0;
      if (auto c = length(len)) return c;
      const std::uint8_t* limit = p_ + len;
      while (p_ < limit) {
        if (auto c = scalar(own)) return c;
      }
      if (p_ != limit) return fault("delimited length exceeded");
      return std::nullopt;
    }
    if (auto c = expect(wt, own)) return c;
    switch (f.type()) {
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES: {
        std::uint64_t len = 0;
        if (auto c = length(len)) return c;
        std::string_view text(reinterpret_cast<const char*>(p_), len);
        p_ += len;
        if (f.type() == FieldDescriptor::TYPE_STRING && !is_valid_utf8(text))
          return fault("invalid string value: data is not UTF-8 encoded");
        return std::nullopt;
      }
      case FieldDescriptor::TYPE_MESSAGE: {
        // The top-level message starts with 100 and each nested one gets one less, so the
        // hundredth level down has 0 and may hold no further message.
        if (depth_left == 0) return fault("recursion limit reached");
        std::uint64_t len = 0;
        if (auto c = length(len)) return c;
        if (f.is_map()) return map_entry(*f.message_type(), p_ + len, depth_left - 1);
        return message(*f.message_type(), p_ + len, depth_left - 1);
      }
      case FieldDescriptor::TYPE_GROUP: return group(static_cast<std::uint32_t>(f.number()), depth_left);
      default: return scalar(wt);
    }
  }

  // A map entry: its key and value fail under the map field's name alone.
  Check map_entry(const Descriptor& entry, const std::uint8_t* limit, int depth_left) {
    Check c = message(entry, limit, depth_left);
    // The entry's own pair, if there is one, was appended last. Removing it leaves the pairs from
    // inside a message value, and the caller then adds the map field.
    if (c && !c->fields.empty() && c->fields.back().first == entry.name()) c->fields.pop_back();
    return c;
  }

  Check group(std::uint32_t tag, int depth_left) {
    for (;;) {
      std::uint32_t inner = 0;
      WireType wt{};
      if (auto c = key(inner, wt)) return c;
      // An end key is handled before skip(), so closing a group needs no level of depth. In `4b
      // 54` tag 9 is opened and tag 10 closed, which fails.
      if (wt == WireType::EndGroup) {
        if (inner != tag) return fault("unexpected end group tag");
        return std::nullopt;
      }
      if (auto c = skip(wt, inner, depth_left - 1)) return c;
    }
  }

  // A field of a tag the message does not define: skipped whole, nothing kept.
  Check skip(WireType wt, std::uint32_t tag, int depth_left) {
    unknown_ = true;
    // Tested before the wire type, so even an unknown varint needs a level left.
    if (depth_left == 0) return fault("recursion limit reached");
    switch (wt) {
      case WireType::Varint:
      case WireType::SixtyFourBit:
      case WireType::ThirtyTwoBit: return scalar(wt);
      case WireType::LengthDelimited: {
        std::uint64_t len = 0;
        if (auto c = length(len)) return c;
        p_ += len;
        return std::nullopt;
      }
      case WireType::StartGroup: return group(tag, depth_left);
      // group() takes the end keys of the groups it opened, so one that arrives here closes
      // nothing.
      case WireType::EndGroup: return fault("unexpected end group tag");
    }
    return std::nullopt;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool unknown_ = false;
};

Error failure_text(const Fault& f) {
  std::string text(decode_failure_prefix);
  for (const auto& [message, field] : f.fields) {
    text.append(message).append(".").append(field).append(": ");
  }
  text += f.description;
  return Error::plain(std::move(text));
}

}  // namespace

Result<WireCheck> check_wire_format(std::string_view bytes, const Descriptor& descriptor) {
  WireWalker walker(bytes);
  // The end of the data is the outermost limit and no read passes it, so only nested lengths can
  // be exceeded.
  if (auto f = walker.message(descriptor, walker.end(), decode_recursion_limit)) {
    return unexpected(failure_text(*f));
  }
  return WireCheck{walker.saw_unknown_fields()};
}

Result<void> decode_request(std::string_view bytes, google::protobuf::Message& message) {
  auto check = check_wire_format(bytes, *message.GetDescriptor());
  if (!check) return unexpected(std::move(check).error());
  // Reached only after the check has passed: a request it refuses leaves `message` untouched.
  message.Clear();
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // The check above accepts only what libprotobuf accepts as well; this guards the difference.
    return unexpected(Error::plain(std::string(decode_failure_prefix) + "invalid data"));
  }
  // Discarding goes through nested messages too, so one flag for the whole walk is enough.
  if (check->has_unknown_fields) message.DiscardUnknownFields();
  return {};
}

}  // namespace tvk::dispatch
