// Whole lines to standard output or standard error, each written in one call so that lines of
// concurrent threads do not interleave. Private to discovery.
#pragma once

#include <cstdio>
#include <string>

namespace velmaren::discovery {

inline void write_line(std::FILE* stream, std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}
inline void log_out(std::string line) { write_line(stdout, std::move(line)); }
inline void log_err(std::string line) { write_line(stderr, std::move(line)); }

}  // namespace velmaren::discovery
