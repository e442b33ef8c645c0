#pragma once
// The document the LAS reader produces. Every text is a view into the text that was read: the
// document owns its lists, not the characters, and must not outlive that text.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tvk::las {

enum class SectionKind { Version, Well, Curve, Parameter, Other, Ascii, Unknown };

struct LasSection {
  SectionKind kind;
  std::string_view title;  // the text after '~' up to the line break, trimmed
};

enum class UnitKind { Feet, Meters, Seconds, Other };

struct LasUnit {
  UnitKind kind;
  std::string_view text;
};

// Known names of each header section; `Custom` for every other name.
enum class VersionKey { Vers, Wrap, Custom };
enum class WellKey {
  Strt,
  Stop,
  Step,
  Null,
  Comp,
  Well,
  Fld,
  Loc,
  Prov,
  Cnty,
  Stat,
  Ctry,
  Srvc,
  Date,
  Uwi,
  Api,
  Lic,
  Custom
};
enum class CurveKey { Depth, Index, Time, Custom };

// A recognised mnemonic: its known name, or `Custom` with `text` as the name. `text` always holds
// the trimmed text as written. Two mnemonics are the same when their known names agree, or, for
// `Custom`, when their texts are equal byte for byte.
template <class Key>
struct Mnemonic {
  Key key = Key::Custom;
  std::string_view text;

  friend bool operator==(const Mnemonic& a, const Mnemonic& b) {
    return a.key == b.key && (a.key != Key::Custom || a.text == b.text);
  }
};

using VersionMnemonic = Mnemonic<VersionKey>;
using WellMnemonic = Mnemonic<WellKey>;
using CurveMnemonic = Mnemonic<CurveKey>;

// The upper-case name of a known well mnemonic ("STRT" ... "LIC"); empty for `Custom`.
std::string_view well_key_name(WellKey key) noexcept;

// The name a curve goes by: "DEPTH", "INDEX" or "TIME" for the known mnemonics, else its own text.
std::string_view curve_name(const CurveMnemonic& m) noexcept;

// One line of a ~V, ~W or ~P section (~P keeps the mnemonic as plain text).
template <class M>
struct HeaderLine {
  M mnemonic{};
  std::optional<LasUnit> unit;   // absent when `unit_text` is empty
  std::string_view unit_text;    // as written; when empty, the empty range right after the '.'
  std::string_view data;         // trimmed
  std::string_view description;  // text after the line's last ':', trimmed
  std::string_view text;         // the whole line, trimmed
};

using VersionLine = HeaderLine<VersionMnemonic>;
using WellLine = HeaderLine<WellMnemonic>;
using ParameterLine = HeaderLine<std::string_view>;

struct CurveLine : HeaderLine<CurveMnemonic> {
  std::optional<std::uint16_t> number;  // leading digits of the description, when they fit
};

struct DataRow {
  std::vector<double> values;
  // The source line without its LF (a CR of CR LF stays); after the merging of wrapped rows it
  // covers every line of the record.
  std::string_view text;
};

struct ParsedLas {
  std::vector<LasSection> sections;
  std::vector<VersionLine> version;
  std::vector<WellLine> well;
  std::vector<CurveLine> curves;
  std::vector<ParameterLine> parameters;
  std::vector<std::string_view> other;
  std::vector<std::string_view> comments;
  std::vector<DataRow> data;
};

}  // namespace tvk::las
