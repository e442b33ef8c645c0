/*
 * Renders a protobuf message as text through reflection, so it needs no code for the particular
 * message type. debug_text() begins with an empty string to which the helpers append.
 * append_message() walks the fields and writes names and wrappers; append_value() writes one value
 * and calls append_message() again for a nested message, so the recursion goes as deep as the
 * message nests. Maps go through append_map(), which prints each entry's key and value as singular
 * fields.
 */
#include "server/dispatch/debug_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "helpers/log/quoted.h"

namespace tvk::dispatch {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Shortest round-trip digits; plain decimals with at least one fraction digit, and an exponent
// (without "+" or leading zeros) for magnitudes from 1e16 up and below 1e-4.
void append_double(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Room for either form: fixed notation is used only for zero and from 1e-4 up to below 1e16,
  // where the shortest digits stay far under 64 characters, so the error code is not consulted.
  char buf[64];
  double a = std::fabs(v);
  // Zero is kept out of the exponent form and prints as 0.0. to_chars writes a signed exponent of
  // at least two digits: 1e16 arrives as 1e+16 and leaves as 1e16, 1.5e-7 arrives as 1.5e-07 and
  // leaves as 1.5e-7.
  if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    auto e = text.find('e');
    out.append(text.substr(0, e));
    out += 'e';
    std::string_view exp = text.substr(e + 1);
    if (exp.front() == '-') {
      out += '-';
      exp.remove_prefix(1);
    } else if (exp.front() == '+') {
      exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out.append(exp);
    return;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out.append(text);
  // A whole number comes back without a point, so 100 becomes 100.0 and stays distinct from an
  // integer.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

void append_message(std::string& out, const Message& m);

// One value of a field; `index` < 0 for a singular field.
void append_value(std::string& out, const Message& m, const FieldDescriptor& f, int index) {
  const Reflection& r = *m.GetReflection();
  const bool rep = index >= 0;
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      out += std::to_string(rep ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      out += std::to_string(rep ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      out += std::to_string(rep ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      append_double(out, rep ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      append_double(out, rep ? r.GetRepeatedFloat(m, &f, index) : r.GetFloat(m, &f));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (rep ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f)) ? "true" : "false";
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // The number rather than the name, so a value the schema does not know prints too.
      out += std::to_string(rep ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f));
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      // The getters may fill scratch and return a reference to it, so it has to live as long as s.
      std::string scratch;
      const std::string& s =
          rep ? r.GetRepeatedStringReference(m, &f, index, &scratch) : r.GetStringReference(m, &f, &scratch);
      // Bytes need not be text, so they are listed as numbers: 0x01 0xff gives [1, 255]. Without
      // the unsigned cast, values above 127 could print as negative.
      if (f.type() == FieldDescriptor::TYPE_BYTES) {
        out += '[';
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (i) out += ", ";
          out += std::to_string(static_cast<unsigned char>(s[i]));
        }
        out += ']';
      } else {
        append_quoted(out, s);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      append_message(out, rep ? r.GetRepeatedMessage(m, &f, index) : r.GetMessage(m, &f));
      break;
  }
}

// A map as {key: value, ...}, in the order the entries are stored.
void append_map(std::string& out, const Message& m, const FieldDescriptor& f) {
  // Reflection presents a map as a repeated field of entry messages, hence the loop by index.
  const Reflection& r = *m.GetReflection();
  const FieldDescriptor& key = *f.message_type()->map_key();
  const FieldDescriptor& value = *f.message_type()->map_value();
  out += '{';
  for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) {
    if (i) out += ", ";
    const Message& entry = r.GetRepeatedMessage(m, &f, i);
    append_value(out, entry, key, -1);
    out += ": ";
    append_value(out, entry, value, -1);
  }
  out += '}';
}

void append_message(std::string& out, const Message& m) {
  const auto& d = *m.GetDescriptor();
  const Reflection& r = *m.GetReflection();
  out += d.name();
  // A type without fields prints as its bare name, without braces.
  if (d.field_count() == 0) return;
  out += " {";
  bool first = true;
  auto name = [&](std::string_view n) {
    out += first ? " " : ", ";
    first = false;
    out.append(n);
    out += ": ";
  };
  // Fields in tag order; a oneof shows once, at the place of its first arm.
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < d.field_count(); ++i) fields.push_back(d.field(i));
  // field(i) follows the order of declaration, which need not be that of the numbers.
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  for (const FieldDescriptor* f : fields) {
    // Null for the synthetic oneof behind a proto3 optional field, which therefore takes the
    // presence branch below. In a real oneof only the arm declared first passes the next check,
    // and it prints whichever arm is set.
    if (const auto* oneof = f->real_containing_oneof()) {
      if (oneof->field(0) != f) continue;
      name(oneof->name());
      const FieldDescriptor* set = r.GetOneofFieldDescriptor(m, oneof);
      if (!set) {
        out += "None";
        continue;
      }
      out += "Some(";
      // The arm's name in upper camel case, as the variant of a tagged union.
      bool up = true;
      // An arm depth_range holding 5 ends up as Some(DepthRange(5)).
      for (char c : set->name()) {
        if (c == '_') {
          up = true;
          continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
      }
      out += '(';
      append_value(out, m, *set, -1);
      out += "))";
      continue;
    }
    name(f->name());
    // The order of these tests matters: is_repeated() is true for a map as well, and HasField()
    // must not be called on a repeated field.
    if (f->is_map()) {
      append_map(out, m, *f);
    } else if (f->is_repeated()) {
      out += '[';
      for (int i = 0, n = r.FieldSize(m, f); i < n; ++i) {
        if (i) out += ", ";
        append_value(out, m, *f, i);
      }
      out += ']';
    } else if (f->has_presence()) {
      if (!r.HasField(m, f)) {
        out += "None";
      } else {
        out += "Some(";
        append_value(out, m, *f, -1);
        out += ')';
      }
    } else {
      // Without presence, an unset field cannot be told from one set to its default, so it prints
      // that default, such as 0 or false.
      append_value(out, m, *f, -1);
    }
  }
  out += " }";
}

}  // namespace

std::string debug_text(const Message& message) {
  std::string out;
  append_message(out, message);
  return out;
}

}  // namespace tvk::dispatch
