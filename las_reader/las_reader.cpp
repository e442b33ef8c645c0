/*
 * Reads a log in two stages: the grammar turns the text into a document, then the checks decide
 * whether it is usable and join wrapped rows into records. The first problem in either stage ends
 * the read and becomes an error with its own copy of the text. Spans in the checks are worked out
 * from the distance between a view and the start of the text, so document and checks must share
 * the same buffer. The two queries afterwards only search the finished document.
 */
#include "las_reader/las_reader.h"

#include <algorithm>
#include <limits>

#include "las_reader/number.h"
#include "las_reader/parser.h"
#include "las_reader/text.h"

namespace tvk::las {

namespace {

// The checks a grammatically correct text must pass, in the order they are reported.
class Checks {
 public:
  Checks(std::string_view text, ParsedLas& doc) : text_(text), doc_(doc) {}

  // Returns the first failure, so the order decides what a text with several problems reports.
  // Later steps lean on earlier ones: front() and back() need the test for an empty section list,
  // and the unit rules need the index curve.
  std::optional<LasError> run() {
    const auto& sections = doc_.sections;
    if (sections.empty() || sections.front().kind != SectionKind::Version) {
      return error("Required version flag not found", {0, 1}, LasErrorKind::other());
    }
    const ByteSpan first_title = span_of(sections.front().title);

    const VersionLine* vers = find(doc_.version, VersionKey::Vers);
    if (vers == nullptr) return error("Version Mnemonic not found", first_title, LasErrorKind::other());
    // A prefix test on the text, not a number: 2.00 and 2.0 beta pass, 2 and 02.0 do not.
    if (!vers->data.starts_with("2.0")) return verification("Expected Las VERSION 2.00", span_of(vers->data));
    const VersionLine* wrap = find(doc_.version, VersionKey::Wrap);
    if (wrap == nullptr) return error("Wrap mnemonic not found", first_title, LasErrorKind::other());

    const LasSection* well_section = first_section(SectionKind::Well);
    if (well_section == nullptr) return verification("Required well information flag not found", whole());
    const LasSection* curve_section = first_section(SectionKind::Curve);
    if (curve_section == nullptr) return verification("Required curve information flag not found", whole());

    constexpr std::string_view kFirstCurve = "First curve needs to be Depth, Time or Index";
    if (doc_.curves.empty()) return verification(kFirstCurve, span_of(curve_section->title));
    const CurveKey index = doc_.curves.front().mnemonic.key;
    if (index == CurveKey::Custom) return verification(kFirstCurve, span_of(doc_.curves.front().text));

    if (auto e = required_well_lines(index, span_of(well_section->title))) return e;

    if (sections.back().kind != SectionKind::Ascii) {
      return verification("Required ascii log data flag not found", whole());
    }
    // Merging comes before the row count below, which would refuse the partial rows of a wrapped
    // record.
    if (equals_folded(wrap->data, "YES")) {
      if (auto e = merge_wrapped_rows()) return e;
    }
    const std::size_t n = doc_.curves.size();
    for (const DataRow& row : doc_.data) {
      if (row.values.size() != n) {
        return verification("Expected as many values as we have Curve Parameters", span_of(row.text));
      }
    }
    return std::nullopt;
  }

 private:
  ByteSpan span_of(std::string_view view) const {
    // Holds only for views into text_; a view of other memory would give a meaningless offset.
    return {static_cast<std::uint64_t>(view.data() - text_.data()), view.size()};
  }
  ByteSpan whole() const { return {0, text_.size()}; }

  LasError error(std::string_view label, ByteSpan span, LasErrorKind kind) const {
    return LasError{std::string(text_), span, std::string(label), std::move(kind)};
  }
  LasError verification(std::string_view label, ByteSpan span) const {
    return error(label, span, LasErrorKind::verification_error());
  }

  template <class Line, class Key>
  static const Line* find(const std::vector<Line>& lines, Key key) {
    // The first match counts; later lines with the same key are not checked.
    for (const Line& line : lines) {
      if (line.mnemonic.key == key) return &line;
    }
    return nullptr;
  }

  const LasSection* first_section(SectionKind kind) const {
    for (const LasSection& s : doc_.sections) {
      if (s.kind == kind) return &s;
    }
    return nullptr;
  }

  std::optional<LasError> required_well_lines(CurveKey index, ByteSpan well_title) const {
    enum class Rule { NumberAndUnit, Number, Presence };
    struct Required {
      WellKey key;
      std::string_view missing;
      Rule rule;
    };
    static constexpr Required required[] = {
        {WellKey::Strt, "Start mnemonic not found", Rule::NumberAndUnit},
        {WellKey::Stop, "Stop depth mnemonic not found", Rule::NumberAndUnit},
        {WellKey::Step, "Step mnemonic not found", Rule::Number},
        {WellKey::Null, "Null mnemonic not found", Rule::Number},
        {WellKey::Comp, "Company mnemonic not found", Rule::Presence},
        {WellKey::Well, "Well mnemonic not found", Rule::Presence},
        {WellKey::Fld, "Field mnemonic not found", Rule::Presence},
        {WellKey::Loc, "Location mnemonic not found", Rule::Presence},
        {WellKey::Srvc, "Service company mnemonic not found", Rule::Presence},
    };
    // A missing line is reported at the section title, a bad value at the value itself. Table
    // order is report order.
    for (const Required& r : required) {
      const WellLine* line = find(doc_.well, r.key);
      if (line == nullptr) return error(r.missing, well_title, LasErrorKind::other());
      if (r.rule == Rule::Presence) continue;
      if (!parse_header_number(line->data)) {
        return verification("Expected a floating point number", span_of(line->data));
      }
      if (r.rule != Rule::NumberAndUnit) continue;
      // A line without a unit gives nullopt, which equals no unit and so fails for a depth or time
      // index. With another index key the unit is not looked at.
      const std::optional<UnitKind> unit = line->unit ? std::optional(line->unit->kind) : std::nullopt;
      if (index == CurveKey::Depth && unit != UnitKind::Feet && unit != UnitKind::Meters) {
        return verification("Expected unit to be M or FT", span_of(line->unit_text));
      }
      if (index == CurveKey::Time && unit != UnitKind::Seconds) {
        return verification("Expected unit to be S", span_of(line->unit_text));
      }
    }
    return std::nullopt;
  }

  // Wrapped files spread one record over several lines: regroup the rows into records of one value
  // per curve. An incomplete record at the end is dropped.
  std::optional<LasError> merge_wrapped_rows() {
    const std::size_t n = doc_.curves.size();
    std::vector<DataRow> merged;
    DataRow record;
    // Null while no record is open. With three curves, the rows "1 2" and "3" become one record
    // {1, 2, 3}; its text runs from the 1 to the 3, with the line break between them.
    const char* record_start = nullptr;
    for (DataRow& row : doc_.data) {
      if (record_start == nullptr && row.values.size() == n) {
        merged.push_back(std::move(row));  // a record on one line
        continue;
      }
      if (record_start == nullptr) {
        record_start = row.text.data();
        record.values.reserve(n);
      }
      const char* row_end = row.text.data() + row.text.size();
      // Checked before the values are added, so a record can't grow past n. The rows "1 2" and "3
      // 4" with three curves give 2 + 2 > 3, and the span covers both rows.
      if (record.values.size() + row.values.size() > n) {
        return verification("Expected as many values as we have Curive Parameters",
                            span_of({record_start, static_cast<std::size_t>(row_end - record_start)}));
      }
      record.values.insert(record.values.end(), row.values.begin(), row.values.end());
      if (record.values.size() == n) {
        record.text = std::string_view(record_start, row_end - record_start);
        merged.push_back(std::move(record));
        // The record was moved from; start the next with an empty one.
        record = DataRow{};
        record_start = nullptr;
      }
    }
    // Some rows may have been moved out in the loop, so on the error path above doc_.data can be
    // incomplete; parse_las then drops the document.
    doc_.data = std::move(merged);
    return std::nullopt;
  }

  std::string_view text_;
  ParsedLas& doc_;
};

}  // namespace

Result<ParsedLas, LasError> parse_las(std::string_view text) {
  auto grammar = parse_las_grammar(text);
  if (!grammar) {
    const GrammarFailure& f = grammar.error();
    const LasErrorKind kind = f.float_error ? LasErrorKind::parse_float_error(*f.float_error) : LasErrorKind::other();
    return unexpected(LasError{std::string(text), {f.start, f.length}, std::string(f.label), kind});
  }
  ParsedLas doc = std::move(grammar).value();
  if (auto e = Checks(text, doc).run()) return unexpected(std::move(*e));
  return doc;
}

std::optional<CurveColumn> find_curve_values(const ParsedLas& las, const CurveMnemonic& mnemonic) {
  for (std::size_t i = 0; i < las.curves.size(); ++i) {
    if (las.curves[i].mnemonic == mnemonic) {
      // Every accepted document has a numeric NULL line; NaN equals no sample otherwise.
      const double null = well_value_as_number(las.well, WellMnemonic{WellKey::Null, {}})
                              .value_or(std::numeric_limits<double>::quiet_NaN());
      // The rows are a view of the document's own storage, so the column is usable only while
      // `las` lives.
      return CurveColumn{las.data, i, null};
    }
  }
  return std::nullopt;
}

std::optional<double> well_value_as_number(std::span<const WellLine> well, const WellMnemonic& mnemonic) {
  for (const WellLine& line : well) {
    if (line.mnemonic == mnemonic) {
      // A line that does not convert is passed over: "NULL. none" followed by "null. -999.25"
      // gives -999.25.
      if (auto v = parse_header_number(line.data)) return v;
    }
  }
  return std::nullopt;
}

}  // namespace tvk::las
