#pragma once
// The metadata documents kept with boreholes, layers and layer lithologies: lists of entries,
// each with a label, an optional typed value and the categories (positions) it belongs to.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/calendar.h"
#include "core/error.h"
#include "core/memory_size.h"

namespace tvk {

// Category enumerations; a category's index is the number the protocol carries for a position.
enum class BoreholeMetadataCategory : std::uint8_t { Metadata = 0, MasterData = 1 };
enum class LayerMetadataCategory : std::uint8_t { Metadata = 0, Stratigraphy = 1, Lithology = 2 };
enum class LayerLithologyMetadataCategory : std::uint8_t { Metadata = 0 };

// The JSON names of the categories, in index order.
inline constexpr std::array<std::string_view, 2> borehole_category_names = {"metadata", "masterData"};
inline constexpr std::array<std::string_view, 3> layer_category_names = {"metadata", "stratigraphy", "lithology"};
inline constexpr std::array<std::string_view, 1> layer_lithology_category_names = {"metadata"};

template <class Category>
constexpr std::span<const std::string_view> category_names();
template <>
constexpr std::span<const std::string_view> category_names<BoreholeMetadataCategory>() {
  return borehole_category_names;
}
template <>
constexpr std::span<const std::string_view> category_names<LayerMetadataCategory>() {
  return layer_category_names;
}
template <>
constexpr std::span<const std::string_view> category_names<LayerLithologyMetadataCategory>() {
  return layer_lithology_category_names;
}

struct MetadataValue;

struct TranslatableString {
  std::string text;  // a translation key
  bool operator==(const TranslatableString&) const = default;
};
struct LiteralString {
  std::string text;  // shown as it is
  bool operator==(const LiteralString&) const = default;
};

struct Link {
  std::string href;
  std::unique_ptr<MetadataValue> label;  // owned; null when the link has no label

  Link() = default;
  Link(std::string href, std::unique_ptr<MetadataValue> label);
  Link(const Link& other);
  Link& operator=(const Link& other);
  Link(Link&&) noexcept = default;
  Link& operator=(Link&&) noexcept = default;
  ~Link();
  bool operator==(const Link& other) const;
};

// The kinds in their order; the alternative's index is the kind's numeric form.
inline constexpr std::array<std::string_view, 8> metadata_kind_names = {
    "integer", "float", "bool", "translatable_string", "literal_string", "timestamp", "date", "link"};

struct MetadataValue {
  std::variant<std::int64_t, double, bool, TranslatableString, LiteralString, Timestamp, Date, Link> content;

  std::string_view kind() const { return metadata_kind_names[content.index()]; }
  bool operator==(const MetadataValue&) const = default;
};

template <class Category>
struct MetadataEntry {
  std::string label;
  std::optional<MetadataValue> value;  // absent when the entry has none or it cannot be read
  std::vector<Category> positions;     // in document order, repetitions kept
  bool operator==(const MetadataEntry&) const = default;
};

template <class Category>
using MetadataEntries = std::vector<MetadataEntry<Category>>;

// What a value and an entry own; a link's label is a value of its own.
inline std::size_t heap_bytes(const MetadataValue& value);
inline std::size_t heap_bytes(const TranslatableString& s) { return heap_bytes_of(s.text); }
inline std::size_t heap_bytes(const LiteralString& s) { return heap_bytes_of(s.text); }
inline std::size_t heap_bytes(const Link& link) { return heap_bytes_of(link.href, link.label); }
inline std::size_t heap_bytes(const MetadataValue& value) { return heap_bytes_of(value.content); }
template <class Category>
std::size_t heap_bytes(const MetadataEntry<Category>& entry) {
  return heap_bytes_of(entry.label, entry.value, entry.positions);
}

// A document read: its entries, or none and the warning its reader logs when the document breaks
// the format ("Found invalid JSON metadata: {document}. Parsing failed with {reason}").
template <class Category>
struct MetadataRead {
  MetadataEntries<Category> entries{};
  std::optional<std::string> invalid{};
};

// Reads the `metadata` column of one row: absent for SQL NULL (nullopt), otherwise the jsonb value
// in PostgreSQL's binary form (version byte 1, then the JSON text). A document that breaks the
// format is read as no entries and its warning; a value that is no JSON at all is an error.
template <class Category>
Result<std::optional<MetadataRead<Category>>> read_metadata_document(std::optional<std::string_view> jsonb);

// The same for the JSON text alone (the column read in text form).
template <class Category>
Result<MetadataRead<Category>> read_metadata_json(std::string_view text);

#define TVK_METADATA_CATEGORY(C)                                                                                     \
  extern template Result<std::optional<MetadataRead<C>>> read_metadata_document<C>(std::optional<std::string_view>); \
  extern template Result<MetadataRead<C>> read_metadata_json<C>(std::string_view);
TVK_METADATA_CATEGORY(BoreholeMetadataCategory)
TVK_METADATA_CATEGORY(LayerMetadataCategory)
TVK_METADATA_CATEGORY(LayerLithologyMetadataCategory)
#undef TVK_METADATA_CATEGORY

}  // namespace tvk
