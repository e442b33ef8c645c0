/*
 * Builds parameterised SQL conditions from a filter tree. filter_to_expression walks the And and
 * Or groups and hands each leaf to a length, borehole or layer condition; the name conditions
 * parse their language, pick a NameTable and write one of two fallback forms, in which L1 is the
 * requested language and L2 the default. layer_name_condition reuses the same forms with "layers"
 * as the outer table. User input enters the SQL only as bound values, and filter_parameter_count
 * predicts their number without writing any SQL, so its constants must stay in step with the
 * forms.
 */
#include "database/filter_translation.h"

#include <memory>

#include "database/conditions.h"
#include "database/locale_error_report.h"
#include "database/schema.h"

namespace tvk::db {
namespace {

namespace s = schema;

// A translation table as the name conditions read it.
struct NameTable {
  // The members refer to the schema's objects and own nothing, so a NameTable is only usable while
  // those objects live.
  const Table& table;
  const Column& key;
  const Column& lang_id;
  const Column& long_name;
  const Column& short_name;
  // All columns in the table's order, for the existence sub-select.
  const Column* all[4];
  // The same table under a second name, read only by exclusion_form. borehole_names puts the plain
  // table here, because borehole conditions go through existence_form, which does not use the
  // alias.
  const Table& alias;
  const Column& alias_key;
  const Column& alias_lang_id;
};

const NameTable borehole_names{s::borehole_translations::borehole_translations,
                               s::borehole_translations::id,
                               s::borehole_translations::lang_id,
                               s::borehole_translations::long_name,
                               s::borehole_translations::short_name,
                               {&s::borehole_translations::id, &s::borehole_translations::lang_id,
                                &s::borehole_translations::long_name, &s::borehole_translations::short_name},
                               s::borehole_translations::borehole_translations,
                               s::borehole_translations::id,
                               s::borehole_translations::lang_id};
// The list of all columns has short_name before long_name here, unlike the other two tables.
// EXISTS ignores what is selected, so the order changes the statement's text but not its result.
const NameTable stratigraphy_names{
    s::stratigraphy_translations::stratigraphy_translations,
    s::stratigraphy_translations::key,
    s::stratigraphy_translations::lang_id,
    s::stratigraphy_translations::long_name,
    s::stratigraphy_translations::short_name,
    {&s::stratigraphy_translations::key, &s::stratigraphy_translations::lang_id,
     &s::stratigraphy_translations::short_name, &s::stratigraphy_translations::long_name},
    s::strati_alias,
    s::strati_alias_key,
    s::strati_alias_lang_id};
const NameTable lithology_names{s::lithology_translations::lithology_translations,
                                s::lithology_translations::key,
                                s::lithology_translations::lang_id,
                                s::lithology_translations::long_name,
                                s::lithology_translations::short_name,
                                {&s::lithology_translations::key, &s::lithology_translations::lang_id,
                                 &s::lithology_translations::long_name, &s::lithology_translations::short_name},
                                s::litho_alias,
                                s::litho_alias_key,
                                s::litho_alias_lang_id};

// The two patterns of one name search, bound at every place that uses the search; the bytes
// are shared, so they exist once per filter.
struct NameSearch {
  // Held by reference: the NameTable must outlive the search. The searches in this file refer to
  // the constants above.
  const NameTable& names;
  StringOperator op;
  BindValue pattern;

  // Contains turns Ab into %Ab% for LIKE. Equals keeps the text as it is and compares with =, so a
  // % or _ in it is then an ordinary character.
  NameSearch(const NameTable& n, StringOperator o, const std::string& search)
      : names(n), op(o), pattern(BindValue::text(o == StringOperator::Contains ? "%" + search + "%" : search)) {}

  // ((LOWER(T.long_name) OP LOWER($p)) OR (LOWER(T.short_name) OP LOWER($q)))
  SqlWriter write() const {
    // Each call binds the pattern twice, once per name column, so one use of the search costs two
    // parameters. Both sides are lowered in SQL, which is why the pattern keeps its original case.
    SqlWriter w("((LOWER(");
    w.column(names.long_name).text(")").text(op_text()).text("LOWER(").bind(pattern).text(")) OR (LOWER(");
    w.column(names.short_name).text(")").text(op_text()).text("LOWER(").bind(pattern).text(")))");
    return w;
  }
  SqlText op_text() const { return op == StringOperator::Contains ? SqlText(" LIKE ") : SqlText(" = "); }
};

// search + " AND (" + T.lang_id + " = $L)"
SqlWriter in_language(const NameSearch& search, const BindValue& language) {
  // The search must come first: its two patterns take the earlier placeholders and the language
  // the third.
  SqlWriter w = search.write();
  w.text(" AND (").column(search.names.lang_id).text(" = ").bind(language).text(")");
  return w;
}

// outer = ANY(SELECT selected FROM source WHERE (search AND language))
SqlWriter matching(const Column& outer, const Column& selected, const SqlWriter& source, const NameSearch& search,
                   const BindValue& language) {
  // The source is only read here, so a caller can pass the same one again for its second language.
  SqlWriter w;
  w.column(outer).text(" = ANY(SELECT ").column(selected).text(" FROM ").append(source).text(" WHERE (");
  w.append(in_language(search, language)).text("))");
  return w;
}

// A key matches through its name in L1, or, when it has no row in L1 at all, through its name
// in L2 (checked with NOT EXISTS on the key).
SqlWriter existence_form(const Column& outer, const NameSearch& search, const BindValue& l1, const BindValue& l2) {
  // Binds seven values in this order: pattern, pattern, L1, L1, pattern, pattern, L2. The NOT
  // EXISTS part looks at the key alone, not at the name, so a key that has an L1 row with a
  // different name never falls back to L2.
  const NameTable& t = search.names;
  SqlWriter table;
  table.table(t.table);
  SqlWriter w("((");
  w.append(matching(outer, t.key, table, search, l1));
  w.text(") OR ( NOT (EXISTS (SELECT ");
  for (size_t i = 0; i < 4; ++i) {
    if (i) w.text(", ");
    w.column(*t.all[i]);
  }
  w.text(" FROM ").table(t.table).text(" WHERE ((").column(t.key).text(" = ").column(outer);
  w.text(") AND (").column(t.lang_id).text(" = ").bind(l1).text(")))) AND (");
  w.append(matching(outer, t.key, table, search, l2)).text(")))");
  return w;
}

// A unit matches through its name in L1, or through its name in L2 when the unit's key has no
// row in L1 (checked with != ALL over the aliased table).
SqlWriter exclusion_form(const Column& outer, const Column& selected, const SqlWriter& source, const NameSearch& search,
                         const BindValue& l1, const BindValue& l2) {
  // Also binds seven values, but in another order: pattern, pattern, L1, pattern, pattern, L2, L1.
  const NameTable& t = search.names;
  SqlWriter w("((");
  w.append(matching(outer, selected, source, search, l1));
  w.text(") OR (").column(outer).text(" = ANY(SELECT ").column(selected).text(" FROM ").append(source);
  // The test is on the key of the name row, not on the outer unit. A borehole whose first layer
  // has an L1 name that does not match can still match through a second layer whose key has only
  // an L2 name. If no row exists in L1 at all, != ALL over the empty set is true and L2 decides
  // alone.
  w.text(" WHERE ((").append(in_language(search, l2)).text(") AND (").column(t.key).text(" != ALL(SELECT ");
  w.column(t.alias_key).text(" FROM ").table(t.alias).text(" WHERE (").column(t.alias_lang_id).text(" = ");
  w.bind(l1).text(")))))))");
  return w;
}

// The result is wrapped in parentheses so that it can serve as the right side of another join, as
// the lithology source below does.
SqlWriter join(const Table& left, SqlWriter right, const Column& a, const Column& b) {
  SqlWriter w("(");
  w.table(left).text(" INNER JOIN ").append(std::move(right)).text(" ON (").column(a).text(" = ").column(b).text("))");
  return w;
}
// Makes a writer of a bare table, for places that take either a table or a join.
SqlWriter table_of(const Table& t) {
  SqlWriter w;
  w.table(t);
  return w;
}

// Lithology names of the layers of a borehole.
SqlWriter lithology_names_of_layers() {
  // Goes from a name by key to layer_lithologies and from there by layer_id to layers, which
  // supplies the borehole_id that the condition selects.
  return join(s::lithology_translations::lithology_translations,
              join(s::layer_lithologies::layer_lithologies, table_of(s::layers::layers), s::layers::layer_id,
                   s::layer_lithologies::layer_id),
              s::layer_lithologies::key, s::lithology_translations::key);
}
// One join is enough, because a layer row holds its stratigraphy key itself.
SqlWriter stratigraphy_names_of_layers() {
  return join(s::stratigraphy_translations::stratigraphy_translations, table_of(s::layers::layers),
              s::layers::stratigraphy, s::stratigraphy_translations::key);
}
// Stops at layer_lithologies, which already has the layer_id that the condition on "layers"
// selects.
SqlWriter lithology_names_of_layer_lithologies() {
  return join(s::lithology_translations::lithology_translations, table_of(s::layer_lithologies::layer_lithologies),
              s::layer_lithologies::key, s::lithology_translations::key);
}

// The spaces belong to the text, since it is written directly between the column and the
// placeholder.
SqlText comparison_text(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Equal: return " = ";
    case ComparisonOperator::NotEqual: return " != ";
    case ComparisonOperator::Greater: return " > ";
    case ComparisonOperator::GreaterOrEqual: return " >= ";
    case ComparisonOperator::Less: return " < ";
    case ComparisonOperator::LessOrEqual: return " <= ";
  }
  // Reached only for a value outside the enumerators.
  return " = ";
}

using Translation = Result<SqlWriter, FilterLanguageError>;

// The caller passes its own location, so the report names the condition that failed and not this
// helper.
FilterLanguageError language_error(LanguageIdError kind, std::source_location loc) {
  return FilterLanguageError{kind, Error::make(report_locale_error(kind), loc)};
}

// What each kind of node binds: a length its value, a name condition its two patterns twice
// and its languages three times, an empty And or Or one true.
constexpr size_t length_parameters = 1;
// Two patterns twice plus three languages: 2 * 2 + 3 = 7. It holds for both forms; a bind added to
// or dropped from either must be matched here, or filter_parameter_count no longer agrees with the
// statement.
constexpr size_t name_condition_parameters = 7;
constexpr size_t empty_group_parameters = 1;

Translation length_condition(const Filter::Length& f) {
  SqlWriter w("(");
  w.column(s::boreholes::total_length).text(comparison_text(f.operator_)).bind(BindValue::float8(f.value)).text(")");
  return w;
}

Translation borehole_condition(const Filter::Borehole& f, const LanguageId& default_language) {
  auto id = parse_language_id(f.lang_id);
  if (!id) return unexpected(language_error(id.error(), std::source_location::current()));
  const NameSearch search(borehole_names, f.operator_, f.search);
  // Only the language subtag is searched: en-us looks for rows in en. Layer conditions use the
  // whole identifier instead.
  return existence_form(s::boreholes::id, search, BindValue::text(id->language),
                        BindValue::text(default_language.language));
}

Translation layer_condition(const Filter::Layer& f, const LanguageId& default_language) {
  auto id = parse_language_id(f.lang_id);
  if (!id) return unexpected(language_error(id.error(), std::source_location::current()));
  const bool strat = f.classification == Classification::Stratigraphy;
  // The name table here and the join below must follow the same classification, because the search
  // names columns that the join has to contain.
  const NameSearch search(strat ? stratigraphy_names : lithology_names, f.operator_, f.search);
  return exclusion_form(s::boreholes::id, s::layers::borehole_id,
                        strat ? stratigraphy_names_of_layers() : lithology_names_of_layers(), search,
                        BindValue::text(id->to_string()), BindValue::text(default_language.language));
}

// Expects a leaf. For an And or Or, std::get would throw std::bad_variant_access.
Translation leaf_condition(const Filter& f, const LanguageId& default_language) {
  if (auto* length = std::get_if<Filter::Length>(&f.node)) return length_condition(*length);
  if (auto* layer = std::get_if<Filter::Layer>(&f.node)) return layer_condition(*layer, default_language);
  return borehole_condition(std::get<Filter::Borehole>(f.node), default_language);
}

// Returns the group's own list, still owned by the filter, or null for a leaf, in which case
// is_and is left as it was.
const std::vector<Filter>* members_of(const Filter& f, bool& is_and) {
  if (auto* a = std::get_if<Filter::And>(&f.node)) {
    is_and = true;
    return &a->filters;
  }
  if (auto* o = std::get_if<Filter::Or>(&f.node)) {
    is_and = false;
    return &o->filters;
  }
  return nullptr;
}

}  // namespace

Translation filter_to_expression(const Filter& filter, const LanguageId& default_language) {
  struct Pending {
    // Borrowed from the filter, which must stay unchanged during the walk.
    const std::vector<Filter>* members;
    bool is_and;
    // Kept per group, so that a parent resumes after the nested group it was waiting for.
    size_t next = 0;
    std::vector<SqlWriter> done;
  };
  bool is_and = false;
  const auto* root = members_of(filter, is_and);
  if (!root) return leaf_condition(filter, default_language);

  std::vector<Pending> stack;
  stack.push_back(Pending{root, is_and, 0, {}});
  for (;;) {
    // Fetched anew on each turn, because a push may move the stack's elements and a pop removes
    // the last one.
    Pending& top = stack.back();
    if (top.next < top.members->size()) {
      // Advanced before descending; otherwise the finished group would be entered again.
      const Filter& member = (*top.members)[top.next++];
      if (const auto* nested = members_of(member, is_and)) {
        stack.push_back(Pending{nested, is_and, 0, {}});  // `top` is not used after this
        continue;
      }
      auto condition = leaf_condition(member, default_language);
      // Leaves at once, so later members are neither parsed nor logged.
      if (!condition) return condition;
      top.done.push_back(std::move(*condition));
      continue;
    }
    // Conditions a, b and c under And become ((a AND b) AND c), and a single member stays as it
    // is. This must happen before the pop, which destroys the list that top refers to.
    SqlWriter combined = top.done.empty() ? constant_true()
                         : top.is_and     ? and_all(std::move(top.done))
                                          : or_all(std::move(top.done));
    stack.pop_back();
    // The root group has no parent, so its condition is the answer; any other result becomes a
    // member of the group below it.
    if (stack.empty()) return combined;
    stack.back().done.push_back(std::move(combined));
  }
}

size_t filter_parameter_count(const Filter& filter) {
  size_t count = 0;
  // Members are taken last first, unlike in the translation, which does not matter for a sum. An
  // And of a length, a borehole name and an empty Or counts 1 + 7 + 1 = 9.
  std::vector<const Filter*> pending{&filter};
  while (!pending.empty()) {
    const Filter& f = *pending.back();
    pending.pop_back();
    bool is_and = false;
    if (const auto* members = members_of(f, is_and)) {
      if (members->empty()) count += empty_group_parameters;
      for (const Filter& m : *members) pending.push_back(&m);
    } else {
      count += std::holds_alternative<Filter::Length>(f.node) ? length_parameters : name_condition_parameters;
    }
  }
  return count;
}

Translation layer_name_condition(const Filter::Layer& f, const LanguageId& default_language) {
  auto id = parse_language_id(f.lang_id);
  if (!id) return unexpected(language_error(id.error(), std::source_location::current()));
  const BindValue l1 = BindValue::text(id->to_string());
  const BindValue l2 = BindValue::text(default_language.language);
  // A layer has its stratigraphy key in its own row, so existence_form can test that key directly.
  // Lithologies are reached through layer_lithologies, where the key belongs to the joined row, so
  // they need exclusion_form.
  if (f.classification == Classification::Stratigraphy) {
    const NameSearch search(stratigraphy_names, f.operator_, f.search);
    return existence_form(s::layers::stratigraphy, search, l1, l2);
  }
  const NameSearch search(lithology_names, f.operator_, f.search);
  return exclusion_form(s::layers::layer_id, s::layer_lithologies::layer_id, lithology_names_of_layer_lithologies(),
                        search, l1, l2);
}

}  // namespace tvk::db
