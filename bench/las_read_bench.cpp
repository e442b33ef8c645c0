// tvk_las_read_bench FILE...: reads each file with parse_las and prints "ok <curves> <rows>" or the
// error's text form, then the reading throughput over all files (parsing only, not file input).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "las_reader/las_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tvk_las_read_bench FILE...\n";
    return 2;
  }
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::duration spent{};
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << argv[i] << ": cannot open\n";
      status = 1;
      continue;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = std::move(content).str();

    const auto begin = std::chrono::steady_clock::now();
    auto doc = tvk::las::parse_las(text);
    spent += std::chrono::steady_clock::now() - begin;
    bytes += text.size();

    if (doc) {
      std::cout << "ok " << doc->curves.size() << ' ' << doc->data.size() << '\n';
    } else {
      std::cout << to_string(doc.error()) << '\n';
    }
  }
  const double seconds = std::chrono::duration<double>(spent).count();
  std::printf("%llu bytes in %.3f s: %.1f MB/s\n", static_cast<unsigned long long>(bytes), seconds,
              seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0);
  return status;
}
