#pragma once
// A collection task for tests and benchmarks: its source is a fixed list of seed URLs (start-URL origins
// naming the seed's host), put into the pipeline's URL cache at every start; URLs taken in an earlier run
// are dropped there by the URL cache's key set. Its finishing step runs on a thread of its own.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CrawlTestOrigins.h"
#include "Pub.Task.h"
#include "Utils.URL.h"

// The lines of a file of the program (byte-order mark skipped, lines ended by CR LF).
inline std::vector<std::string> FileLines(const std::string& bytes) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string text = bytes.rfind(bom, 0) == 0 ? bytes.substr(3) : bytes;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

inline const TSourceDataType& TestInitOriginType() {
  RegisterTestOrigins();
  return *FindSourceDataType(TTestInitOrigin::TypeName);
}

inline const TSourceDataType& TestSearchOriginType() {
  RegisterTestOrigins();
  return *FindSourceDataType(TTestSearchOrigin::TypeName);
}

class TSeedListTask final : public TDigTask {
public:
  TSeedListTask(const std::string& path, TDownloadPageCreator workers, std::vector<std::string> seeds)
      : TDigTask(path, TestInitOriginType(), std::move(workers)), FSeeds(std::move(seeds)) {}
  ~TSeedListTask() override { JoinFinisher(); }

  bool CanStart() override { return Status() != ts_Running && Status() != ts_Stopping; }

  void Start() override {
    JoinFinisher();
    DataProcessTask().Start();
    std::vector<std::unique_ptr<TURL>> seeds;
    for (const auto& url : FSeeds)
      seeds.push_back(std::make_unique<TURL>(url, "", TTestInitOrigin(QoroURL::GetDomain(url)), 0));
    DataProcessTask().URLs()->AddData(std::move(seeds));
    SetTaskStatus(ts_Running);
    std::lock_guard<std::mutex> guard(FFinisherLock);
    FFinisher = std::thread([this] { WaitUntilAllOver(); });
  }

  void Stop() override {
    DataProcessTask().Stop();
    SetTaskStatus(ts_Stopping);
  }

  void SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) override { DataProcessTask().SetUIOutputParam(m_Param); }

  void JoinFinisher() {
    std::lock_guard<std::mutex> guard(FFinisherLock);
    if (FFinisher.joinable())
      FFinisher.join();
  }

private:
  std::vector<std::string> FSeeds;
  std::mutex FFinisherLock;
  std::thread FFinisher;
};
