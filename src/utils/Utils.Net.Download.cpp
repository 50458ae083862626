#include "Utils.Net.Download.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "Utils.IO.h"
#include "Utils.Net.Curl.h"
#include "Utils.Net.h"
#include "Utils.ThreadName.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TTransferState {
  std::FILE* File = nullptr;
  bool WriteFailed = false;
  bool TooLarge = false;
  int64_t MaxBytes = 0;
  int64_t Received = 0;
  int64_t Total = -1; // from the GET's headers, else from the HEAD; -1 when unknown
  Clock::time_point Start;
  Clock::time_point LastReport;
  const TFileDownloader::TOnProgress* OnProgress = nullptr;

  int64_t ElapsedMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count(); }
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TTransferState*>(user);
  const size_t bytes = size * count;
  if (state->MaxBytes > 0 && state->Received + static_cast<int64_t>(bytes) > state->MaxBytes) {
    state->TooLarge = true;
    return 0;
  }
  if (std::fwrite(data, 1, bytes, state->File) != bytes) {
    state->WriteFailed = true;
    return 0;
  }
  state->Received += static_cast<int64_t>(bytes);
  return bytes;
}

int ReportProgress(void* user, curl_off_t downloadTotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<TTransferState*>(user);
  if (downloadTotal > 0)
    state->Total = downloadTotal;
  const Clock::time_point now = Clock::now();
  if (*state->OnProgress && now - state->LastReport >= std::chrono::milliseconds(50)) {
    state->LastReport = now;
    (*state->OnProgress)(state->Received, state->Total, state->ElapsedMs());
  }
  return 0; // cancel goes through the runner, which stops the transfer at once
}

} // namespace

struct TFileDownloader::TImpl {
  CURL* Easy = nullptr;
  QoroCurl::TCurlRunner Runner;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  TImpl() {
    Easy = curl_easy_init();
    if (!Easy)
      throw std::runtime_error("libcurl could not create a transfer");
  }
  ~TImpl() { curl_easy_cleanup(Easy); }
};

TFileDownloader::TFileDownloader(std::string url, std::string saveFileName, int timeOutMs, TDownloadLimits limits)
    : FURL(std::move(url)), FSaveFileName(std::move(saveFileName)), FTimeOut(timeOutMs), FLimits(std::move(limits)),
      FImpl(std::make_unique<TImpl>()) {}

TFileDownloader::~TFileDownloader() {
  Cancel();
  if (FThread.joinable())
    FThread.join();
}

void TFileDownloader::Start() {
  if (FThread.joinable())
    throw std::logic_error("The download has been started already");
  FThread = std::thread([this] {
    SetThreadName("file download");
    Run();
  });
}

void TFileDownloader::Cancel() {
  FCancel.store(true);
  FImpl->Runner.Wakeup();
}

TDownloadResult TFileDownloader::Wait() {
  if (FThread.joinable())
    FThread.join();
  std::lock_guard<std::mutex> guard(FResultLock);
  return FResult;
}

std::string TFileDownloader::SpeedText(int64_t received, int64_t elapsedMs) {
  const int64_t bytesPerSecond = elapsedMs > 0 ? received * 1000 / elapsedMs : 0;
  return "Global speed: " + std::to_string(bytesPerSecond / 1024) + " KB/s";
}

void TFileDownloader::Run() {
  TDownloadResult result;
  try {
    result = Transfer();
  } catch (const std::exception& error) {
    result.ErrorText = error.what();
  }
  {
    std::lock_guard<std::mutex> guard(FResultLock);
    FResult = result;
  }
  if (FOnDone)
    FOnDone(result);
}

TDownloadResult TFileDownloader::Transfer() {
  TDownloadResult result;
  CURL* easy = FImpl->Easy;
  QoroCurl::ApplyCommonOptions(easy, QoroNet::CAFile());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, FImpl->ErrorBuffer);
  curl_easy_setopt(easy, CURLOPT_URL, FURL.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeOut > 0 ? FTimeOut : 0));
  if (FLimits.MaxBytes > 0)
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(FLimits.MaxBytes));

  // On one origin, redirects are taken here one by one, each checked before it is asked.
  const bool onOrigin = !FLimits.AllowedOrigin.empty();
  QoroCurl::TOriginGuard guard(FURL, FLimits.AllowedOrigin);
  if (onOrigin) {
    result.ErrorText = guard.Start();
    if (!result.ErrorText.empty()) {
      result.Failure = TDownloadResult::df_Refused;
      return result;
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  }
  const Clock::time_point deadline = FLimits.DeadlineMs > 0 ? Clock::now() + std::chrono::milliseconds(FLimits.DeadlineMs) : Clock::time_point{};

  TTransferState state;
  state.OnProgress = &FOnProgress;
  state.MaxBytes = FLimits.MaxBytes;
  auto failed = [&](const QoroCurl::TTransferResult& transfer) {
    if (transfer.End == QoroCurl::TTransferEnd::te_Cancelled) {
      result.Cancelled = true;
      return true;
    }
    if (transfer.End == QoroCurl::TTransferEnd::te_TimedOut) {
      result.Failure = TDownloadResult::df_NoData;
      result.ErrorText = "Timed out: no data received for " + std::to_string(FTimeOut) + " ms";
      return true;
    }
    if (transfer.End == QoroCurl::TTransferEnd::te_DeadlinePassed) {
      result.DeadlinePassed = true;
      result.ErrorText = "Stopped: the download did not complete within " + std::to_string((FLimits.DeadlineMs + 999) / 1000) + " s";
      return true;
    }
    if (state.TooLarge || transfer.Code == CURLE_FILESIZE_EXCEEDED) {
      result.Failure = TDownloadResult::df_TooLarge;
      result.ErrorText = "Refused: the file is larger than the limit of " + std::to_string(FLimits.MaxBytes) + " bytes";
      return true;
    }
    if (transfer.Code != CURLE_OK) {
      result.Failure = transfer.Code == CURLE_PARTIAL_FILE ? TDownloadResult::df_Incomplete : TDownloadResult::df_Other;
      result.CurlCode = static_cast<int>(transfer.Code);
      result.ErrorText = QoroCurl::ErrorText(transfer.Code, FImpl->ErrorBuffer);
      return true;
    }
    return false;
  };

  // The length for the progress display. A HEAD the server does not support (an error status or a
  // redirect not taken) simply leaves it unknown.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  if (failed(FImpl->Runner.Perform(easy, FTimeOut, &FCancel, deadline)))
    return result;
  long headStatus = 0;
  curl_off_t headLength = -1;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &headStatus);
  if (headStatus >= 200 && headStatus < 300)
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &headLength);
  state.Total = headLength > 0 ? headLength : -1;
  if (FLimits.MaxBytes > 0 && state.Total > FLimits.MaxBytes) {
    state.TooLarge = true;
    failed({});
    return result;
  }
  if (FOnProgress)
    FOnProgress(0, state.Total, 0);

  const std::string partName = FSaveFileName + ".part";
  // The partial file is private (mode 0600) like every other own file, and made afresh: a left-over of
  // an earlier try, whatever its mode, is never written through.
  ::unlink(partName.c_str());
  int partFile = -1;
  try {
    partFile = QoroFile::OpenNoFollow(partName, O_WRONLY | O_CREAT | O_EXCL, 0600, "Cannot create file");
    state.File = ::fdopen(partFile, "wb");
  } catch (const std::exception& e) {
    result.Failure = TDownloadResult::df_File;
    if (const auto* file = dynamic_cast<const TFileError*>(&e))
      result.ErrorNumber = file->ErrorNumber;
    result.ErrorText = e.what();
    return result;
  }
  if (!state.File) {
    result.Failure = TDownloadResult::df_File;
    result.ErrorNumber = errno;
    ::close(partFile);
    ::unlink(partName.c_str());
    result.ErrorText = "Cannot create file " + partName;
    return result;
  }
  state.Start = Clock::now();
  state.LastReport = state.Start;
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
  bool ok = true;
  long status = 0;
  std::string next; // the redirect to ask next
  for (int redirects = 0;; ++redirects) {
    const QoroCurl::TTransferResult transfer = FImpl->Runner.Perform(easy, FTimeOut, &FCancel, deadline);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (failed(transfer)) {
      ok = false;
      break;
    }
    if (!onOrigin)
      break;
    result.ErrorText = guard.Next(easy, redirects, next);
    if (!result.ErrorText.empty()) {
      result.Failure = TDownloadResult::df_Refused;
      ok = false;
      break;
    }
    if (next.empty())
      break;
    // The redirect's own body is not part of the file.
    curl_easy_setopt(easy, CURLOPT_URL, next.c_str());
    std::rewind(state.File);
    state.Received = 0;
  }
  // The transfer has stopped (finished, failed or cancelled) before the file is released. Whatever a
  // longer redirect body left beyond the final body's end is cut off here.
  const bool cut = std::fflush(state.File) == 0 && ::ftruncate(::fileno(state.File), static_cast<off_t>(state.Received)) == 0;
  const bool closed = std::fclose(state.File) == 0 && cut;
  state.File = nullptr;

  result.StatusCode = static_cast<int>(status);
  if (ok && state.WriteFailed) {
    result.Failure = TDownloadResult::df_File;
    result.ErrorText = "Cannot write file " + partName;
    ok = false;
  }
  if (ok && !closed) {
    result.Failure = TDownloadResult::df_File;
    result.ErrorText = "Cannot write file " + partName;
    ok = false;
  }
  if (ok && (status < 200 || status > 299)) {
    result.Failure = TDownloadResult::df_Status;
    result.ErrorText = "The server answered with status " + std::to_string(status);
    ok = false;
  }
  std::error_code error;
  if (ok) {
    std::filesystem::rename(partName, FSaveFileName, error);
    if (error) {
      result.Failure = TDownloadResult::df_File;
      result.ErrorNumber = error.value();
      result.ErrorText = "Cannot rename " + partName + " to " + FSaveFileName + ": " + error.message();
      ok = false;
    }
  }
  if (!ok && !result.Cancelled && !result.DeadlinePassed && result.Failure == TDownloadResult::df_None)
    result.Failure = TDownloadResult::df_Other;
  if (!ok)
    std::filesystem::remove(partName, error);
  if (FOnProgress)
    FOnProgress(state.Received, state.Total >= 0 ? state.Total : (ok ? state.Received : -1), state.ElapsedMs());
  result.Success = ok;
  return result;
}
