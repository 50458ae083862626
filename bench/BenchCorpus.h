#pragma once
// The benchmark corpus: the HTML pages of Debian's python3-doc (or the folder QORO_WEBTEXT_CORPUS names),
// in a fixed order, each with the address a crawl would have fetched it from.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

struct TCorpusPage {
  std::string Url;
  std::string Content;
};

inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<TCorpusPage> LoadDocumentationCorpus() {
  std::vector<TCorpusPage> pages;
  const char* env = std::getenv("QORO_WEBTEXT_CORPUS");
  const std::filesystem::path root = env ? env : "/usr/share/doc/python3/html";
  if (!std::filesystem::exists(root)) {
    std::cerr << "corpus folder " << root << " not found (install python3-doc)\n";
    return pages;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".html")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files)
    pages.push_back({"https://docs.example.org:8443/3/" + std::filesystem::relative(file, root).generic_string(), ReadWholeFile(file)});
  return pages;
}

// Marks the benchmark as skipped when there is no corpus to run it on.
template <class TCorpus> bool NeedCorpus(benchmark::State& state, const TCorpus& corpus) {
  if (corpus.Pages.empty()) {
    state.SkipWithError("no corpus");
    return false;
  }
  return true;
}
