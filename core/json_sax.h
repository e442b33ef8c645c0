#pragma once
// The SAX driver behind the document readers (included by core's sources only): runs nlohmann's
// parser over a text, tells the handler how far it has read, and words the parser's faults as ours.

#include <cctype>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_tree.h"

namespace tvk::json {

// State shared by the driver and the handlers of one parse.
class SaxContext {
 public:
  explicit SaxContext(std::string_view text) : text_(text), cursor_(text.data()) {}

  std::string_view text() const { return text_; }
  // Bytes the parser has taken from the text so far.
  std::size_t offset() const { return static_cast<std::size_t>(cursor_ - text_.data()) - held_back_; }

  // The parser reads one byte past a number (unless the number ends the text); while a number's
  // event is handled that byte does not count as read.
  void enter_number() {
    std::size_t raw = static_cast<std::size_t>(cursor_ - text_.data());
    held_back_ = raw > 0 && !std::isdigit(static_cast<unsigned char>(text_[raw - 1])) ? 1 : 0;
  }
  void leave_number() { held_back_ = 0; }

  // Records a fault at the point reading stopped; returns false so that a handler can stop the
  // parse with `return ctx.fail(...)`.
  bool fail(std::string_view message) { return fail_at(message, offset()); }
  bool fail_at(std::string_view message, std::size_t offset) {
    if (!failed_) {
      failed_ = true;
      fault_ = at_position(message, text_, offset);
    }
    return false;
  }
  bool failed() const { return failed_; }
  std::string take_fault() { return std::move(fault_); }

  // The iterator the parser reads through; it moves the cursor along.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    Iterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
    reference operator*() const { return *p_; }
    Iterator& operator++() {
      *cursor_ = ++p_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return p_ == other.p_; }

   private:
    const char* p_ = nullptr;
    const char** cursor_ = nullptr;
  };
  Iterator begin() { return Iterator(text_.data(), &cursor_); }
  Iterator end() { return Iterator(text_.data() + text_.size(), &cursor_); }

 private:
  std::string_view text_;
  const char* cursor_;
  std::size_t held_back_ = 0;
  bool failed_ = false;
  std::string fault_;
};

// Receives the SAX events of one document and builds its tree, refusing a 128th level of nesting.
// Readers with checks of their own during the parse wrap it.
class TreeBuilder {
 public:
  explicit TreeBuilder(SaxContext& ctx) : ctx_(ctx) {}

  bool null() { return put(Value{nullptr}); }
  bool boolean(bool v) { return put(Value{v}); }
  bool number_integer(std::int64_t v) { return put(Value{v}); }
  bool number_unsigned(std::uint64_t v) { return put(Value{v}); }
  bool number_float(double v) { return put(Value{v}); }
  // Strings are copied, not moved: the parser keeps its buffer's capacity for the next token.
  bool string(std::string& v) { return put(Value{std::string(v)}); }
  bool start_object() { return open(Value{Object{}}); }
  bool start_array() { return open(Value{Array{}}); }
  bool key(std::string& name);
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Nesting level of the innermost open container (0 outside the top-level value).
  int depth() const { return static_cast<int>(stack_.size()); }
  Value take_root() { return std::move(root_); }

  // Places a scalar value where the document stands.
  bool put(Value v) {
    *place() = std::move(v);
    return true;
  }

 private:
  Value* place();
  bool open(Value v);
  bool close() {
    stack_.pop_back();
    return true;
  }

  SaxContext& ctx_;
  Value root_;
  std::vector<Value*> stack_;  // open containers, innermost last
};

namespace detail {

// nlohmann's fault in our words (the position is added by the caller). `offset` is where reading
// stopped in `text`.
std::string describe_parse_error(const nlohmann::json::exception& e, std::string_view text, std::size_t offset);

// Adapts a handler with TreeBuilder's event methods to nlohmann's SAX interface.
template <class Handler>
struct SaxAdapter {
  Handler& h;
  SaxContext& ctx;
  std::size_t top_number_end = 0;  // where a top-level number ended (0: the value is no number)

  bool null() { return h.null(); }
  bool boolean(bool v) { return h.boolean(v); }
  bool number_integer(std::int64_t v) {
    return number([&] { return h.number_integer(v); });
  }
  bool number_unsigned(std::uint64_t v) {
    return number([&] { return h.number_unsigned(v); });
  }
  bool number_float(double v, const std::string&) {
    return number([&] { return h.number_float(v); });
  }
  bool string(std::string& v) { return h.string(v); }
  bool binary(nlohmann::json::binary_t&) { return ctx.fail("unexpected binary value"); }
  bool start_object(std::size_t) { return h.start_object(); }
  bool key(std::string& name) { return h.key(name); }
  bool end_object() { return h.end_object(); }
  bool start_array(std::size_t) { return h.start_array(); }
  bool end_array() { return h.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    // The position is our cursor's, which stops at the end of the text (an empty text: line 1
    // column 0).
    if (e.id == 406) ctx.enter_number();  // a number out of range, read with its lookahead byte
    return ctx.fail(describe_parse_error(e, ctx.text(), ctx.offset()));
  }

  template <class F>
  bool number(F handle) {
    ctx.enter_number();
    if (h.depth() == 0) top_number_end = ctx.offset();
    bool ok = handle();
    ctx.leave_number();
    return ok;
  }
};

}  // namespace detail

// Parses one JSON value with `handler` (TreeBuilder's event methods, and `depth()`), leading
// whitespace allowed. Returns the offset just past the value, or the fault recorded in `ctx`.
// What follows the value is left to the caller (check_trailing), so that a reader may finish its
// own work first.
template <class Handler>
Result<std::size_t, std::string> read_value(SaxContext& ctx, Handler& handler) {
  std::string_view text = ctx.text();
  // The parser would skip a byte-order mark; the document format has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    ctx.fail_at("expected value", 1);
    return unexpected(ctx.take_fault());
  }
  detail::SaxAdapter<Handler> adapter{handler, ctx};
  if (!nlohmann::json::sax_parse(ctx.begin(), ctx.end(), &adapter, nlohmann::json::input_format_t::json,
                                 /*strict=*/false) ||
      ctx.failed()) {
    if (!ctx.failed()) ctx.fail("invalid JSON");
    return unexpected(ctx.take_fault());
  }
  return adapter.top_number_end > 0 ? adapter.top_number_end : ctx.offset();
}

// Parses a whole document (whitespace around the value allowed) without following the position,
// which is faster. False on any fault; a run of read_value then words it with its position.
template <class Handler>
bool read_document_unpositioned(SaxContext& ctx, Handler& handler) {
  std::string_view text = ctx.text();
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  detail::SaxAdapter<Handler> adapter{handler, ctx};
  return nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &adapter,
                                   nlohmann::json::input_format_t::json, /*strict=*/true) &&
         !ctx.failed();
}

// Refuses anything but whitespace after the value that ends at `end`.
inline Result<void, std::string> check_trailing(std::string_view text, std::size_t end) {
  for (std::size_t i = end; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return unexpected(at_position("trailing characters", text, i + 1));
    }
  }
  return {};
}

}  // namespace tvk::json
