#pragma once
// Safe names of folders and files inside an export archive. The names come from borehole ids and
// stored file paths, so they must never leave the extraction folder nor overwrite one another.

#include <string>
#include <unordered_map>

namespace tvk::exports {

// Keeps ASCII letters, digits and "+-.@[]_"; every other character (a Unicode scalar value of any
// encoded length, or a byte that is not UTF-8) becomes one "_". The text is returned unchanged,
// without a copy, when nothing is replaced.
std::string sanitize_file_name(std::string text);

// A folder or file-name part: the sanitised text, or "_" when that is empty or only dots (".."
// would name the parent folder).
std::string safe_name_part(std::string text);

// Names made unique by counting: the second use of "a" gives "a-2", the third "a-3", and an
// "a-2" already taken gives "a-2-2".
class UniqueNames {
 public:
  std::string claim(std::string name);

 private:
  std::unordered_map<std::string, unsigned> seen_;  // name -> times seen
};

// The folders of one archive, one per borehole: the safe form of the borehole's name, with
// "-2", "-3", … for a second and third borehole whose safe forms are equal. The same name always
// gets the same folder, so CSV and LAS files of one borehole share it.
class FolderNames {
 public:
  const std::string& folder_of(const std::string& name);

 private:
  UniqueNames folders_;
  std::unordered_map<std::string, std::string> by_name_;
};

}  // namespace tvk::exports
