// A document is read in two levels: the shape (an array of entry objects with a label and known
// positions) must hold, or the whole document is read as empty with a warning; an entry's value is
// read leniently, and one that cannot be read leaves the entry without a value.

#include "core/metadata.h"

#include <limits>

#include "core/json_tree.h"

namespace tvk {

Link::Link(std::string href_, std::unique_ptr<MetadataValue> label_)
    : href(std::move(href_)), label(std::move(label_)) {}
// Copies deeply: a label that is itself a labelled link is copied with its own label, and no two
// links share one.
Link::Link(const Link& other)
    : href(other.href), label(other.label ? std::make_unique<MetadataValue>(*other.label) : nullptr) {}
// The copy is complete before anything here is replaced, so a failed allocation leaves this link
// unchanged, and assigning from a link inside its own label works.
Link& Link::operator=(const Link& other) {
  if (this != &other) *this = Link(other);
  return *this;
}
// Destroying the label needs the complete MetadataValue, which the header has only declared at the
// point where it defines Link.
Link::~Link() = default;
bool Link::operator==(const Link& other) const {
  // Once this passes, both labels are set or both are null, so the next line can dereference the
  // two together.
  if (href != other.href || !label != !other.label) return false;
  return !label || *label == *other.label;
}

namespace {

using json::Value;

// For the kind of a tagged value. Positions are read with their own rules, which leave
// accept_empty_object at its default.
constexpr json::ChoiceRules tree_rules{.accept_empty_object = true, .repeated_names_once = true};

// Declared ahead because the readers form a cycle: a tagged value may be a link, whose label is
// again a tagged value.
std::optional<MetadataValue> read_tagged(const Value* kind, const Value* content);

// A link's label: null for none, a tagged value as an object, or [kind, content] with the kind's
// name or index. False when it cannot be read.
bool read_label(const Value& value, std::unique_ptr<MetadataValue>& label) {
  // Success with the label left null, unlike an unreadable label, which returns false.
  if (value.is_null()) return true;
  std::optional<MetadataValue> read;
  if (const json::Object* object = value.object()) {
    read = read_tagged(json::find_last(*object, "type"), json::find_last(*object, "value"));
  } else if (const json::Array* pair = value.array(); pair && pair->size() == 2) {
    const Value& kind = (*pair)[0];
    if (auto* index = std::get_if<std::uint64_t>(&kind.data)) {
      // The index is turned into its name so that both forms go through read_tagged: [4, "Clay"]
      // reads as a literal_string. An index of 8 or more leaves nothing read and fails below.
      if (*index < metadata_kind_names.size()) {
        Value name{std::string(metadata_kind_names[*index])};
        read = read_tagged(&name, &(*pair)[1]);
      }
    } else if (kind.string()) {
      read = read_tagged(&kind, &(*pair)[1]);
    }
  }
  if (!read) return false;
  label = std::make_unique<MetadataValue>(std::move(*read));
  return true;
}

// Accepts an object with "href" and an optional "label", or the pair [href, label], where a
// missing label must be written as null. An unreadable label makes the whole link unreadable.
std::optional<Link> read_link(const Value& value) {
  Link link;
  if (const json::Object* object = value.object()) {
    const Value* href = json::find_last(*object, "href");
    if (!href || !href->string()) return std::nullopt;
    link.href = *href->string();
    const Value* label = json::find_last(*object, "label");
    if (label && !read_label(*label, link.label)) return std::nullopt;
    return link;
  }
  const json::Array* pair = value.array();
  if (!pair || pair->size() != 2 || !(*pair)[0].string()) return std::nullopt;
  link.href = *(*pair)[0].string();
  if (!read_label((*pair)[1], link.label)) return std::nullopt;
  return link;
}

// The case numbers follow metadata_kind_names and the order of the variant's alternatives; all
// three must change together, or kind() would report another name than the one read.
std::optional<MetadataValue> read_content(int kind, const Value& v) {
  using Content = decltype(MetadataValue::content);
  auto make = [](auto x) { return std::optional<MetadataValue>(MetadataValue{Content(std::move(x))}); };
  const std::string* text = v.string();
  switch (kind) {
    case 0:  // integer: written without fraction or exponent, within 64 signed bits
      if (auto* i = std::get_if<std::int64_t>(&v.data)) return make(*i);
      // The limit is checked before the cast: 9223372036854775807 is kept, while
      // 9223372036854775808 gives no value.
      if (auto* u = std::get_if<std::uint64_t>(&v.data);
          u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return make(static_cast<std::int64_t>(*u));
      }
      return std::nullopt;
    case 1:
      // Whole numbers count too, so 3 tagged as float becomes 3.0.
      if (v.is_number()) return make(v.to_double());
      return std::nullopt;
    case 2:
      if (auto* b = std::get_if<bool>(&v.data)) return make(*b);
      return std::nullopt;
    case 3:
      if (text) return make(TranslatableString{*text});
      return std::nullopt;
    case 4:
      if (text) return make(LiteralString{*text});
      return std::nullopt;
    case 5:
      if (auto t = text ? parse_timestamp(*text) : std::nullopt) return make(*t);
      return std::nullopt;
    case 6:
      if (auto d = text ? parse_date(*text) : std::nullopt) return make(*d);
      return std::nullopt;
    case 7:
      if (auto link = read_link(v)) return make(std::move(*link));
      return std::nullopt;
  }
  return std::nullopt;
}

// A tagged value from its "type" and "value" members; absent when either is missing or unreadable.
std::optional<MetadataValue> read_tagged(const Value* kind, const Value* content) {
  if (!kind || !content) return std::nullopt;
  // The reason for a failed choice is dropped here: an unknown kind just means no value.
  auto index = json::read_choice(*kind, metadata_kind_names, tree_rules);
  if (!index) return std::nullopt;
  return read_content(*index, *content);
}

template <class Category>
Result<MetadataEntry<Category>, std::string> read_entry(const Value& element) {
  const json::Object* object = element.object();
  if (!object) return unexpected(json::invalid_type(element, "struct MetadataEntry"));
  const Value* label = json::find_last(*object, "label");
  if (!label) return unexpected(std::string("missing field `label`"));
  if (!label->string()) return unexpected(json::invalid_type(*label, "a string"));

  MetadataEntry<Category> entry;
  entry.label = *label->string();
  // Only a missing member falls back to Metadata; an empty list stays empty, and a list with one
  // unknown name fails the entry.
  if (const Value* positions = json::find_last(*object, "positions")) {
    const json::Array* list = positions->array();
    if (!list) return unexpected(json::invalid_type(*positions, "a sequence"));
    entry.positions.reserve(list->size());
    for (const Value& position : *list) {
      auto index = json::read_choice(position, category_names<Category>(), {.repeated_names_once = true});
      if (!index) return unexpected(std::move(index).error());
      // The cast relies on the names standing in enum order: "lithology" has index 2, which is
      // LayerMetadataCategory::Lithology.
      entry.positions.push_back(static_cast<Category>(*index));
    }
  } else {
    entry.positions.push_back(Category::Metadata);
  }
  entry.value = read_tagged(json::find_last(*object, "type"), json::find_last(*object, "value"));
  return entry;
}

// Stops at the first entry that fails and returns its reason; entries already read are discarded
// with it.
template <class Category>
Result<MetadataEntries<Category>, std::string> read_document(const Value& document) {
  const json::Array* elements = document.array();
  if (!elements) return unexpected(json::invalid_type(document, "a sequence"));
  MetadataEntries<Category> entries;
  entries.reserve(elements->size());
  for (const Value& element : *elements) {
    auto entry = read_entry<Category>(element);
    if (!entry) return unexpected(std::move(entry).error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

template <class Category>
Result<MetadataRead<Category>> read_metadata_json(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return unexpected(Error::make(std::move(tree).error()));
  auto entries = read_document<Category>(*tree);
  // A wrong shape is still a successful result, carrying no entries and a warning that quotes the
  // document; only text that cannot be parsed returns an error.
  if (!entries) {
    return MetadataRead<Category>{
        {},
        "Found invalid JSON metadata: " + json::to_compact_text(*tree) + ". Parsing failed with " + entries.error()};
  }
  return MetadataRead<Category>{std::move(*entries), std::nullopt};
}

template <class Category>
Result<std::optional<MetadataRead<Category>>> read_metadata_document(std::optional<std::string_view> jsonb) {
  if (!jsonb) return std::optional<MetadataRead<Category>>{};
  // Must come before the version check, which reads the first byte.
  if (jsonb->empty()) return unexpected(Error::make("empty jsonb value"));
  if ((*jsonb)[0] != 1) {
    // Without the unsigned cast, a byte such as 0xFF would print as -1 where char is signed, not
    // as 255.
    return unexpected(
        Error::make("unsupported jsonb version number " + std::to_string(static_cast<unsigned char>((*jsonb)[0]))));
  }
  auto read = read_metadata_json<Category>(jsonb->substr(1));
  if (!read) return unexpected(std::move(read).error());
  return std::optional<MetadataRead<Category>>(std::move(*read));
}

// The templates are defined only in this source, so each category needs its instantiation here,
// matching the extern declarations in the header.
#define TVK_METADATA_CATEGORY(C)                                                                              \
  template Result<std::optional<MetadataRead<C>>> read_metadata_document<C>(std::optional<std::string_view>); \
  template Result<MetadataRead<C>> read_metadata_json<C>(std::string_view);
TVK_METADATA_CATEGORY(BoreholeMetadataCategory)
TVK_METADATA_CATEGORY(LayerMetadataCategory)
TVK_METADATA_CATEGORY(LayerLithologyMetadataCategory)
#undef TVK_METADATA_CATEGORY

}  // namespace tvk
