#pragma once
// The process-wide application object: the application identifier, the command-line switches "/debug"
// and "/log", the program version, and starting other programs.
//
// Programs are always started from an argument vector, never through a shell, so no text handed in
// can change what runs; every failure to start is reported to the caller.
#include <string>
#include <string_view>
#include <vector>

class TQoroApp {
public:
  // args is the whole command line; args[0], the program path, is never taken for a switch.
  TQoroApp(std::string appIdent, std::string appNameAutoRun, std::vector<std::string> args);

  const std::string& AppIdent() const { return FAppIdent; }
  const std::string& AppNameAutoRun() const { return FAppNameAutoRun; }
  // "/debug" was given: new tasks use the mock engine and the mock HTTP client.
  bool DebugMode() const { return FDebugMode; }
  // "/log" was given: debug log lines are written.
  bool LogMode() const { return FLogMode; }

  // True when one of args[1..] equals the switch text, ASCII letters compared without case; a
  // parameter with anything before or after the switch does not count.
  static bool HasSwitch(const std::vector<std::string>& args, std::string_view switchText);

  // The crash-reporter self-test: with "/testEureka" given, writes "tmp_EurekaLog.txt" holding exactly
  // "EurekaLog" (UTF-8, no byte-order mark, no line break) into workDir (empty: the current working
  // folder), replacing an existing file, and returns true; the program then ends. Without the switch it
  // does nothing and returns false. Throws std::runtime_error when the file cannot be replaced.
  static bool IsTestEureka(const std::vector<std::string>& args, const std::string& workDir = "");

  // The program version "major.minor.patch.build" of the build.
  static std::string GetVersion();
  // The first two parts of GetVersion ("1.5" for 1.5.5.37).
  static std::string GetMainVersion();
  // The first two "."-separated parts of a version text joined with "." (a text without "." unchanged).
  static std::string MainVersionOf(std::string_view version);

  // Where a program is run from: a name with "/" as it is; a bare name only from the system folders
  // /usr/bin, /bin, /usr/sbin and /sbin (never from PATH, whose empty or relative entries would run a file
  // planted in the working folder); "" when it is in none of them.
  static std::string ResolveProgram(const std::string& appFileName);
  // Starts the program file with the arguments and does not wait for it (the finished process is
  // collected by the program reaper). The file is run itself, found by ResolveProgram.
  // Throws std::system_error with the system's message when it cannot be started (missing, not
  // executable, access denied).
  static void RunApplication(const std::string& appFileName, const std::vector<std::string>& args = {});
  // Starts the program file with the arguments, in the file's own folder as working folder, and waits
  // until its process has ended. True when it was started (its exit code is not examined); false at
  // once when it could not be started.
  static bool RunApplicationBlocking(const std::string& appFileName, const std::vector<std::string>& args = {});
  // Shut-down: ends and joins the reaper's thread (programs still running are left to the system).
  static void StopReaper();
  // Programs started by RunApplication that have not been seen ending yet.
  static size_t ProgramsRunning();

  // Opens an http or https URL in the user's browser by handing it, as one argument, to the URL
  // opener ("xdg-open"). Anything else (another scheme, no host, blanks or control characters) is
  // refused with std::invalid_argument; a failed start throws std::system_error.
  static void OpenUrl(const std::string& url);
  static bool IsOpenableUrl(std::string_view url);
  // The program that opens URLs; tests point it at a script of their own.
  static void SetUrlOpener(const std::string& program);

private:
  std::string FAppIdent;
  std::string FAppNameAutoRun;
  bool FDebugMode = false;
  bool FLogMode = false;
};

// Creates the application object from the command line; a second call changes nothing.
void InitQoroApp(const std::string& appIdent, const std::string& appNameAutoRun, const std::vector<std::string>& args);
// The application object; throws TAssertionError "Call InitQoroApp first" before InitQoroApp.
TQoroApp& GetQoroApp();
bool QoroAppInitialized();
// Frees the application object at program end (after every thread that reads it has ended).
void DoneQoroApp();
