#pragma once
// Project functions shared by the pipeline, the source loops, start-up and the windows: broken-precondition
// checks, waiting for a condition with a time-out, the data folder, opening a web address in the user's
// browser and starting background work.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "Utils.Assert.h"
#include "Utils.Async.h"

// The failure of WaitFor: "Wait timed out " followed by the waiter's text.
class TWaitTimedOut : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class PubFunc {
public:
  // Checks cond up to seconds x 100 times, sleeping 10 ms after each failed check (1 ms after each of the
  // first ten, which do not count), and returns as soon as a check succeeds; when every check failed it
  // throws TWaitTimedOut("Wait timed out " + msg). With 0 (or
  // fewer) seconds it throws at once without checking. On the main thread every pass also runs what was
  // handed to the main thread, so a background loop that waits for the main thread cannot stall the wait.
  static void WaitFor(int seconds, const std::string& msg, const std::function<bool()>& cond);

  // How long a stage, a searching loop or a feeder is given to come up (and to stop): 60 s. Tests shorten it.
  static int StartWaitSeconds();
  static void SetStartWaitSeconds(int seconds);

  // The data folder: <documents>/QoroVentrisk/Data/ (created, private to the user, when first asked for).
  static std::string GetDataDir();

  // Opens an http or https address in the user's browser. An empty text returns false and opens nothing;
  // any other scheme, an address without a host or one holding control characters or blanks is refused
  // (false, logged). Otherwise the launcher is started, the caller pauses 100 ms and true is returned.
  static bool OpenURL(const std::string& url);
  // True when url is an absolute http/https address with a host, free of blanks and control characters.
  static bool IsOpenableURL(const std::string& url);
  // Replaces the launcher (tests); an empty function restores the default, which starts "xdg-open" with
  // the address as its one argument (no shell). The launcher returns false when it could not start.
  static void SetURLLauncher(std::function<bool(const std::string& url)> launcher);

  // Runs task on a background thread of its own. Its completion (when given) runs on the main thread; a
  // failure escaping the task goes to the default error handler of the asynchronous call on the main thread.
  static TaskHandle RunAsyncTask(Async::TTask task, Async::TComplete complete = {});
};
