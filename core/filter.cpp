// Reading runs in two stages. The first parses the whole text once: it recognises the top-level
// filter's variant as soon as its tag is met and buffers every other member (or element) as a JSON
// tree. The second converts the buffered values into the variant's fields, reading nested filters
// from the tree the same way. Faults of the first stage carry the position in the text, faults of
// the second none.

#include "core/filter.h"

#include <array>
#include <optional>

#include "core/json_sax.h"

namespace tvk {
namespace {

using json::Value;
using Fault = std::string;

enum class Variant : std::uint8_t { Length, Layer, Borehole, And, Or };
constexpr std::array<std::string_view, 5> variant_names = {"Length", "Layer", "Borehole", "And", "Or"};

constexpr std::array<std::string_view, 6> comparison_names = {"=", "!=", ">", ">=", "<", "<="};
constexpr std::array<std::string_view, 2> string_operator_names = {"contains", "equals"};
constexpr std::array<std::string_view, 2> classification_names = {"stratigraphy", "lithography"};

enum class FieldKind : std::uint8_t { Number, Text, Comparison, StringOp, Classification, Filters };
struct FieldSpec {
  std::string_view name;
  FieldKind kind;
};

// The fields of each variant in declaration order: the order of the positional form and the
// order in which missing fields are named.
std::span<const FieldSpec> fields_of(Variant v) {
  static constexpr FieldSpec length[] = {{"value", FieldKind::Number}, {"operator", FieldKind::Comparison}};
  static constexpr FieldSpec layer[] = {{"search", FieldKind::Text},
                                        {"classification", FieldKind::Classification},
                                        {"operator", FieldKind::StringOp},
                                        {"lang_id", FieldKind::Text}};
  static constexpr FieldSpec borehole[] = {
      {"search", FieldKind::Text}, {"operator", FieldKind::StringOp}, {"lang_id", FieldKind::Text}};
  static constexpr FieldSpec filters[] = {{"filters", FieldKind::Filters}};
  switch (v) {
    case Variant::Length: return length;
    case Variant::Layer: return layer;
    case Variant::Borehole: return borehole;
    case Variant::And:
    case Variant::Or: return filters;
  }
  return {};
}

// A converted field: a number, a text, the index of an enumeration value, or nested filters.
using FieldValue = std::variant<double, std::string, std::uint8_t, std::vector<Filter>>;
using Slots = std::array<std::optional<FieldValue>, 4>;

Result<Filter, Fault> read_filter(const Value& value);

constexpr std::string_view expected_tag = "a variant name";

Result<Variant, Fault> variant_from_name(const Value& tag) {
  const std::string* name = tag.string();
  if (!name) return unexpected(json::invalid_type(tag, expected_tag));
  int i = json::index_of(variant_names, *name);
  if (i < 0) return unexpected(json::unknown_variant(*name, variant_names));
  return static_cast<Variant>(i);
}

// Nested filters may also name their variant by its number.
Result<Variant, Fault> nested_variant(const Value& tag) {
  if (auto* index = std::get_if<std::uint64_t>(&tag.data)) {
    if (*index >= variant_names.size()) {
      return unexpected("invalid value: " + json::describe(tag) + ", expected variant index 0 <= i < 5");
    }
    return static_cast<Variant>(*index);
  }
  return variant_from_name(tag);
}

Result<FieldValue, Fault> convert(const Value& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::Number:
      if (!value.is_number()) return unexpected(json::invalid_type(value, "a number"));
      return FieldValue(value.to_double());
    case FieldKind::Text:
      if (!value.string()) return unexpected(json::invalid_type(value, "a string"));
      return FieldValue(*value.string());
    case FieldKind::Comparison:
    case FieldKind::StringOp:
    case FieldKind::Classification: {
      auto names = kind == FieldKind::Comparison ? std::span<const std::string_view>(comparison_names)
                   : kind == FieldKind::StringOp ? std::span<const std::string_view>(string_operator_names)
                                                 : std::span<const std::string_view>(classification_names);
      auto choice = json::read_choice(value, names, {.accept_empty_object = true});
      if (!choice) return unexpected(std::move(choice).error());
      return FieldValue(static_cast<std::uint8_t>(*choice));
    }
    case FieldKind::Filters: {
      const json::Array* array = value.array();
      if (!array) return unexpected(json::invalid_type(value, "an array"));
      std::vector<Filter> filters;
      filters.reserve(array->size());
      for (const Value& item : *array) {
        auto filter = read_filter(item);
        if (!filter) return unexpected(std::move(filter).error());
        filters.push_back(std::move(*filter));
      }
      return FieldValue(std::move(filters));
    }
  }
  return unexpected(Fault("unknown field kind"));
}

Filter assemble(Variant v, Slots& s) {
  auto text = [&](int i) { return std::get<std::string>(std::move(*s[i])); };
  auto index = [&](int i) { return std::get<std::uint8_t>(*s[i]); };
  switch (v) {
    case Variant::Length:
      return Filter{Filter::Length{std::get<double>(*s[0]), static_cast<ComparisonOperator>(index(1))}};
    case Variant::Layer:
      return Filter{Filter::Layer{text(0), static_cast<Classification>(index(1)), static_cast<StringOperator>(index(2)),
                                  text(3)}};
    case Variant::Borehole: return Filter{Filter::Borehole{text(0), static_cast<StringOperator>(index(1)), text(2)}};
    case Variant::And: return Filter{Filter::And{std::get<std::vector<Filter>>(std::move(*s[0]))}};
    case Variant::Or: return Filter{Filter::Or{std::get<std::vector<Filter>>(std::move(*s[0]))}};
  }
  return Filter{Filter::And{}};
}

// Object form, second stage: the members other than the tag, in document order.
Result<Filter, Fault> fill_from_members(Variant v, std::span<const json::Member* const> members) {
  auto fields = fields_of(v);
  Slots slots;
  for (const json::Member* m : members) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != m->name) ++i;
    if (i == fields.size()) continue;  // not a field of this variant: ignored
    if (slots[i]) return unexpected("duplicate field `" + m->name + "`");
    auto field = convert(m->value, fields[i].kind);
    if (!field) return unexpected(std::move(field).error());
    slots[i] = std::move(*field);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!slots[i]) return unexpected("missing field `" + std::string(fields[i].name) + "`");
  }
  return assemble(v, slots);
}

// Positional form, second stage: the elements after the tag.
Result<Filter, Fault> fill_from_elements(Variant v, std::span<const Value> elements) {
  auto fields = fields_of(v);
  Slots slots;
  for (std::size_t i = 0; i < fields.size() && i < elements.size(); ++i) {
    auto field = convert(elements[i], fields[i].kind);
    if (!field) return unexpected(std::move(field).error());
    slots[i] = std::move(*field);
  }
  if (elements.size() != fields.size()) {
    std::string fault = "invalid length " + std::to_string(elements.size()) + ", expected ";
    if (elements.size() < fields.size()) {
      fault += "tuple variant Filter::" + std::string(variant_names[static_cast<int>(v)]) + " with " +
               std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
    } else {
      fault += std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
    }
    return unexpected(std::move(fault));
  }
  return assemble(v, slots);
}

// A filter that stands in a `filters` list, read from its buffered tree.
Result<Filter, Fault> read_filter(const Value& value) {
  if (const json::Object* object = value.object()) {
    std::optional<Variant> tag;
    std::vector<const json::Member*> rest;
    rest.reserve(object->size());
    for (const json::Member& m : *object) {
      if (m.name != "type") {
        rest.push_back(&m);
        continue;
      }
      if (tag) return unexpected(Fault("duplicate field `type`"));
      auto v = nested_variant(m.value);
      if (!v) return unexpected(std::move(v).error());
      tag = *v;
    }
    if (!tag) return unexpected(Fault("missing field `type`"));
    return fill_from_members(*tag, rest);
  }
  if (const json::Array* array = value.array()) {
    if (array->empty()) return unexpected(Fault("missing field `type`"));
    auto v = nested_variant(array->front());
    if (!v) return unexpected(std::move(v).error());
    return fill_from_elements(*v, std::span<const Value>(*array).subspan(1));
  }
  return unexpected(json::invalid_type(value, "internally tagged enum Filter"));
}

// First stage for the top-level filter: builds the tree of its members (or elements) except the
// tag, which it reads at once.
class TopLevelReader {
 public:
  explicit TopLevelReader(json::SaxContext& ctx) : ctx_(ctx), tree_(ctx) {}

  bool null() { return scalar(Value{nullptr}); }
  bool boolean(bool v) { return scalar(Value{v}); }
  bool number_integer(std::int64_t v) { return scalar(Value{v}); }
  bool number_unsigned(std::uint64_t v) { return scalar(Value{v}); }
  bool number_float(double v) { return scalar(Value{v}); }
  bool string(std::string& v) {
    if (depth() == 0 || tag_next_) return scalar(Value{std::move(v)});
    return tree_.string(v);
  }
  bool start_object() {
    if (tag_next_) return ctx_.fail(json::invalid_type(Value{json::Object{}}, expected_tag));
    if (depth() == 0) positional_ = false;
    return tree_.start_object();
  }
  bool start_array() {
    if (tag_next_) return ctx_.fail(json::invalid_type(Value{json::Array{}}, expected_tag));
    if (depth() == 0) positional_ = tag_next_ = true;
    return tree_.start_array();
  }
  bool key(std::string& name) {
    if (depth() == 1 && name == "type") {
      if (tag_) return ctx_.fail("duplicate field `type`");
      tag_next_ = true;
      return true;
    }
    return tree_.key(name);
  }
  bool end_object() { return close() && tree_.end_object(); }
  bool end_array() {
    tag_next_ = false;
    return close() && tree_.end_array();
  }
  int depth() const { return tree_.depth(); }

  Variant tag() const { return *tag_; }
  bool positional() const { return positional_; }
  Value take_tree() { return tree_.take_root(); }

 private:
  bool scalar(Value v) {
    if (depth() == 0) return ctx_.fail(json::invalid_type(v, "internally tagged enum Filter"));
    if (!tag_next_) return tree_.put(std::move(v));
    tag_next_ = false;
    auto variant = variant_from_name(v);
    if (!variant) return ctx_.fail(variant.error());
    tag_ = *variant;
    return true;
  }
  // The top-level container closes without a tag: no "type" member, or an empty array.
  bool close() {
    if (depth() == 1 && !tag_) return ctx_.fail("missing field `type`");
    return true;
  }

  json::SaxContext& ctx_;
  json::TreeBuilder tree_;
  std::optional<Variant> tag_;
  bool tag_next_ = false;  // the next value at level 1 is the tag
  bool positional_ = false;
};

}  // namespace

Result<Filter> parse_filter_json(std::string_view text) {
  json::SaxContext ctx(text);
  TopLevelReader reader(ctx);
  auto end = json::read_value(ctx, reader);
  if (!end) return unexpected(Error::plain(std::move(end).error()));

  Value tree = reader.take_tree();
  Result<Filter, Fault> filter = [&]() -> Result<Filter, Fault> {
    if (reader.positional()) return fill_from_elements(reader.tag(), std::get<json::Array>(tree.data));
    const json::Object& object = std::get<json::Object>(tree.data);
    std::vector<const json::Member*> members;
    members.reserve(object.size());
    for (const json::Member& m : object) members.push_back(&m);
    return fill_from_members(reader.tag(), members);
  }();
  if (!filter) return unexpected(Error::plain(std::move(filter).error()));
  if (auto trailing = json::check_trailing(text, *end); !trailing) {
    return unexpected(Error::plain(std::move(trailing).error()));
  }
  return std::move(*filter);
}

}  // namespace tvk
