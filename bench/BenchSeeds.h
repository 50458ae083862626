#pragma once
// The seed list that site_server writes: one URL a line.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The seed URLs of the file (line ends and trailing blanks dropped, empty lines skipped); nullopt when the
// file cannot be read.
inline std::optional<std::vector<std::string>> ReadSeedFile(const std::string& fileName) {
  std::ifstream in(fileName);
  if (!in)
    return std::nullopt;
  std::vector<std::string> seeds;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (!line.empty())
      seeds.push_back(line);
  }
  return seeds;
}
