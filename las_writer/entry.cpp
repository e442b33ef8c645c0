/*
 * Checks header entries byte by byte against the rules of each field and reports the first byte
 * that breaks one. new_las_entry copies the four texts, runs the same check on the copy and
 * returns either the entry or the error.
 */
#include "las_writer/entry.h"

namespace tvk::las {

namespace {

// Bytes from 0x80 up do not count as control characters, so UTF-8 text passes.
constexpr bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Every refused character is ASCII, so a byte scan finds it in UTF-8 text.
bool refused(EntryField field, unsigned char c) {
  if (is_control(c)) return true;
  switch (field) {
    case EntryField::Mnemonic: return c == ' ' || c == '.' || c == ':';
    case EntryField::Unit: return c == ' ' || c == ':';
    case EntryField::Data: return false;
    case EntryField::Description: return c == ':';
  }
  return false;
}

}  // namespace

std::optional<EntryValidationError> validate_las_entry(const LasEntry& entry) {
  const std::pair<EntryField, const std::string*> fields[] = {
      {EntryField::Mnemonic, &entry.mnemonic},
      {EntryField::Unit, &entry.unit},
      {EntryField::Data, &entry.data},
      {EntryField::Description, &entry.description},
  };
  for (const auto& [field, text] : fields) {
    for (std::size_t i = 0; i < text->size(); ++i) {
      const auto c = static_cast<unsigned char>((*text)[i]);
      if (!refused(field, c)) continue;
      EntryValidationError e;
      e.field = field;
      // The mnemonic names the entry even when it is the refused field itself, as in "mnemonic in
      // G R".
      e.value.name = std::string(display_name(field)) + " in " + entry.mnemonic;
      // Copied because fields only points into entry, and the error may outlive it.
      e.value.text = *text;
      e.found = c;
      // The offset counts bytes within this field; the length is 1 because refused characters are
      // ASCII.
      e.at = {i, 1};
      return e;
    }
  }
  return std::nullopt;
}

Result<LasEntry, EntryValidationError> new_las_entry(std::string_view mnemonic, std::string_view unit,
                                                     std::string_view data, std::string_view description) {
  LasEntry entry{std::string(mnemonic), std::string(unit), std::string(data), std::string(description)};
  if (auto e = validate_las_entry(entry)) return unexpected(std::move(*e));
  return entry;
}

}  // namespace tvk::las
