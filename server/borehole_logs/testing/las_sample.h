#pragma once
// Test support: LAS texts that pass the reader's checks, with the parts a test cares about, and
// the large synthetic logs of the benchmarks.

#include <cstdint>
#include <string>
#include <string_view>

#include "las_writer/number_format.h"

namespace tvk::borehole_logs::testing {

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

// A synthetic well log: one depth curve and `curves` value curves, rows until the text reaches
// `bytes`. Values look like those of real logs: a few decimals, some NULLs.
inline std::string sample_las_text(std::size_t bytes, int curves = 20) {
  std::string text =
      "~VERSION INFORMATION\n"
      " VERS.   2.0 : CWLS LOG ASCII STANDARD -VERSION 2.0\n"
      " WRAP.   NO  : ONE LINE PER DEPTH STEP\n"
      "~WELL INFORMATION\n"
      " STRT.M  1000.0 : START DEPTH\n"
      " STOP.M  1000.0 : STOP DEPTH\n"
      " STEP.M  0.1    : STEP\n"
      " NULL.   -999.25 : NULL VALUE\n"
      " COMP.   ACME   : COMPANY\n"
      " WELL.   B-1    : WELL\n"
      " FLD.    North  : FIELD\n"
      " LOC.    12-34  : LOCATION\n"
      " SRVC.   Logs   : SERVICE COMPANY\n"
      "~CURVE INFORMATION\n"
      " DEPT.M          : 1  DEPTH\n";
  for (int c = 1; c <= curves; ++c) text += " C" + std::to_string(c) + ".API : curve " + std::to_string(c) + "\n";
  text += "~A\n";
  text.reserve(bytes + 512);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::int64_t row = 0; text.size() < bytes; ++row) {
    las::append_las_number(text, 1000.0 + static_cast<double>(row) / 10.0, 1);
    for (int c = 0; c < curves; ++c) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const std::uint64_t r = state >> 33;
      text += ' ';
      if (r % 50 == 0) {
        text += "-999.25";
      } else {
        las::append_las_number(text, static_cast<double>(r % 10000000) / 10000.0, 4);
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace tvk::borehole_logs::testing
