#pragma once
// Downloads one URL into a local file on a thread of its own, with progress reports and cancel.
//
// The body goes to "<file>.part", which becomes the file only after a complete transfer answered
// with a 2xx status; otherwise (failure, error status, cancel) the partial file is removed and an
// existing file of that name is left as it was. The downloader sends no custom headers and no user
// agent, uses no proxy (not even one from the environment), follows redirects (http and https only)
// and gives up after 60 s without a connection or without data. Limits (TDownloadLimits) can keep it
// on one origin, cap the body's size and end the whole download at a deadline.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct TDownloadLimits {
  // An origin ("https://host[:port]"): the URL and every redirect must lie on it. Redirects are then
  // followed one by one (at most 5) and one that leaves the origin (another host or port, or http for
  // https) fails the download before anything is asked there. "": redirects are followed freely.
  std::string AllowedOrigin;
  // The largest body accepted, in bytes; a longer one (announced or received) fails at the limit.
  // 0: no limit.
  int64_t MaxBytes = 0;
  // The whole download (length request, redirects and body) ends after this many ms, however slowly
  // data still arrives. 0: no deadline.
  int DeadlineMs = 0;
};

struct TDownloadResult {
  // Why a download failed, beyond a cancel and the deadline: no data for the time-out, past the size
  // limit, the connection ended before the whole body, a status outside 2xx, an address off the allowed
  // origin, the file could not be written (ErrorNumber), anything else (CurlCode when the network library
  // failed).
  enum TFailure { df_None, df_NoData, df_TooLarge, df_Incomplete, df_Status, df_Refused, df_File, df_Other };
  bool Success = false;   // complete, 2xx, and in place under the file name
  bool Cancelled = false;
  bool DeadlinePassed = false;
  TFailure Failure = df_None;
  int StatusCode = 0;     // of the GET; 0 when none arrived
  int CurlCode = 0;       // the network library's CURLcode of a failed transfer; 0 for none
  int ErrorNumber = 0;    // the system's error of a file that could not be written; 0 when unknown
  std::string ErrorText;  // why it failed; "" on success and on cancel
};

class TFileDownloader {
public:
  // received and total are bytes (total -1 when the server does not tell); elapsedMs counts from the
  // start of the GET. Called on the transfer thread, at most every 50 ms and once at the end.
  using TOnProgress = std::function<void(int64_t received, int64_t total, int64_t elapsedMs)>;
  // Called once on the transfer thread, as its last step.
  using TOnDone = std::function<void(const TDownloadResult& result)>;

  TFileDownloader(std::string url, std::string saveFileName, int timeOutMs = 60000, TDownloadLimits limits = {});
  // Cancels a running transfer and waits for its thread before the partial file is released.
  ~TFileDownloader();
  TFileDownloader(const TFileDownloader&) = delete;
  TFileDownloader& operator=(const TFileDownloader&) = delete;

  void SetOnProgress(TOnProgress onProgress) { FOnProgress = std::move(onProgress); }
  void SetOnDone(TOnDone onDone) { FOnDone = std::move(onDone); }

  // Asks the server for the length (HEAD), then fetches the body. Once only.
  void Start();
  // Stops a running transfer at once; returns without waiting. Any thread.
  void Cancel();
  // Waits for the transfer thread and returns its result.
  TDownloadResult Wait();

  // "Global speed: %d KB/s" of received bytes in elapsedMs (0 when no time has passed).
  static std::string SpeedText(int64_t received, int64_t elapsedMs);

private:
  void Run();
  TDownloadResult Transfer();

  std::string FURL;
  std::string FSaveFileName;
  int FTimeOut;
  TDownloadLimits FLimits;
  TOnProgress FOnProgress;
  TOnDone FOnDone;
  std::atomic<bool> FCancel{false};
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::mutex FResultLock;
  TDownloadResult FResult;
  std::thread FThread;
};
