#pragma once
// Test support: LAS texts that pass the reader's checks, with the parts a test cares about.

#include <string>
#include <string_view>

namespace tvk::logs::testing {

// An SQL bytea literal of any bytes.
inline std::string bytea(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "'\\x";
  for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
  return out + "'::bytea";
}

// A row of borehole_logs as an SQL tuple.
inline std::string log_row(std::string_view id, std::string_view kind, std::string_view log) {
  return "('" + std::string(id) + "', '" + std::string(kind) + "', " + bytea(log) + ")";
}

struct LasSample {
  std::string curves = "DEPT.M : depth\nGR.API : gamma\n";
  std::string data = "0 1\n1 2\n";
  std::string null = "-999.25";
  std::string index_unit = "M";  // of STRT, STOP and STEP
  std::string well;              // further ~W lines
  std::string after;             // sections between ~C and ~A (~P, ~O)

  std::string text() const {
    const std::string& u = index_unit;
    return "~V\nVERS. 2.0 : v\nWRAP. NO : w\n~W\nSTRT." + u + " 0 : s\nSTOP." + u + " 1 : s\nSTEP." + u +
           " 1 : s\nNULL. " + null + " : n\nCOMP. c : c\nWELL. w : w\nFLD. f : f\nLOC. l : l\nSRVC. s : s\n" + well +
           "~C\n" + curves + after + "~A\n" + data;
  }
};

}  // namespace tvk::logs::testing
