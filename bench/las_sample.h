#pragma once
// A synthetic well log for the LAS benchmarks: one depth curve and `curves` value curves, rows
// until the text reaches `bytes`. Values look like those of real logs: a few decimals, some NULLs.

#include <cstdint>
#include <string>

#include "las_writer/number_format.h"

namespace tvk::las::bench {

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
    append_las_number(text, 1000.0 + static_cast<double>(row) / 10.0, 1);
    for (int c = 0; c < curves; ++c) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const std::uint64_t r = state >> 33;
      text += ' ';
      if (r % 50 == 0) {
        text += "-999.25";
      } else {
        append_las_number(text, static_cast<double>(r % 10000000) / 10000.0, 4);
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace tvk::las::bench
