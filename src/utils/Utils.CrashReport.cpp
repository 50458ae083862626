#include "Utils.CrashReport.h"

// The demangler's header declares basename() its own way unless told that the C library has done so.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <exception>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <typeinfo>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include "Utils.App.h"
#include "Utils.LocalTime.h"

namespace {

// Fixed at installation: a signal handler may not allocate.
char GReportFile[4096] = "";
// The program file and where it is loaded: its own functions are named from its symbol table.
char GProgramFile[4096] = "";
const void* GProgramBase = nullptr;
// For the report's header: the program's version, the build id of the program file (so that its offsets
// are read against the very binary that crashed) and the local time zone's offset from UTC in seconds.
char GVersion[64] = "";
char GBuildId[2 * 64 + 1] = "";
std::atomic<long> GUtcOffset{0};
// The thread writing the one report of the process (0: none yet). It is never given back: the process
// ends once the report is written.
std::atomic<pid_t> GReporter{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<long>::is_always_lock_free);
// How long a thread that dies while another one writes the report waits for the process to end, in steps
// of 10 ms, before it ends the process itself (a writer stuck on a hung disk must not keep a dying
// process alive for ever).
constexpr int MaxWaitSteps = 30 * 100;
// A stack of its own for the handler, so that a stack overflow of the installing thread is reported too.
// Room for the demangler's work as well (its tables for the longest name it takes, see WriteFunctionName).
// One thread only may use it: the first that installs.
alignas(16) char GSignalStack[512 * 1024];
bool GSignalStackGiven = false;
std::mutex GInstallLock;

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void WriteText(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0)
      return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void WriteNumber(int fd, long long value) {
  char digits[24];
  int pos = static_cast<int>(sizeof digits) - 1;
  digits[pos] = '\0';
  const bool negative = value < 0;
  unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[--pos] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0 && pos > 1);
  if (negative)
    digits[--pos] = '-';
  WriteText(fd, digits + pos);
}

void WriteHex(int fd, uintptr_t value) {
  char digits[2 + 2 * sizeof value + 1];
  int pos = static_cast<int>(sizeof digits) - 1;
  digits[pos] = '\0';
  do {
    digits[--pos] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value > 0);
  digits[--pos] = 'x';
  digits[--pos] = '0';
  WriteText(fd, digits + pos);
}

// Reads one word of our own memory without faulting on a bad address.
bool ReadWord(uintptr_t address, uintptr_t& value) {
  iovec local{&value, sizeof value};
  iovec remote{reinterpret_cast<void*>(address), sizeof value};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof value);
}

// The function of an ELF file that holds fileAddress (an address as the file's symbol table counts it),
// from the file's full symbol table, which also names the functions that are not exported. Reads the file
// through a private mapping: no allocation. Returns the name (inside the mapping, valid until unmapped) or
// null.
struct TSymbolFile {
  void* Map = MAP_FAILED;
  size_t Size = 0;
  bool Shared = false; // a shared object or a position-independent program: addresses count from its base

  explicit TSymbolFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      Size = static_cast<size_t>(info.st_size);
      Map = ::mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (Map == MAP_FAILED)
      return;
    const auto* header = static_cast<const Elf64_Ehdr*>(Map);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_shoff == 0 || header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > Size) {
      ::munmap(Map, Size);
      Map = MAP_FAILED;
      return;
    }
    Shared = header->e_type == ET_DYN;
  }
  ~TSymbolFile() {
    if (Map != MAP_FAILED)
      ::munmap(Map, Size);
  }
  TSymbolFile(const TSymbolFile&) = delete;
  TSymbolFile& operator=(const TSymbolFile&) = delete;

  const char* Find(uintptr_t fileAddress, uintptr_t& offset) const {
    if (Map == MAP_FAILED)
      return nullptr;
    const auto* base = static_cast<const char*>(Map);
    const auto* header = static_cast<const Elf64_Ehdr*>(Map);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
    const char* best = nullptr;
    for (unsigned i = 0; i < header->e_shnum; ++i) {
      const Elf64_Shdr& table = sections[i];
      if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum || table.sh_entsize != sizeof(Elf64_Sym))
        continue;
      const Elf64_Shdr& names = sections[table.sh_link];
      if (table.sh_offset + table.sh_size > Size || names.sh_offset + names.sh_size > Size)
        continue;
      const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + table.sh_offset);
      const size_t count = table.sh_size / sizeof(Elf64_Sym);
      for (size_t k = 0; k < count; ++k) {
        const Elf64_Sym& symbol = symbols[k];
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 || symbol.st_name >= names.sh_size)
          continue;
        const uintptr_t size = symbol.st_size > 0 ? symbol.st_size : 1;
        if (fileAddress >= symbol.st_value && fileAddress - symbol.st_value < size) {
          best = base + names.sh_offset + symbol.st_name;
          offset = fileAddress - symbol.st_value;
          return best;
        }
      }
    }
    return best;
  }
};

// A function's name as written in the source ("TQueue<TURL>::Pop(int)") when it is a C++ name the
// demangler can read, else as the symbol table has it. The demangler works on the stack only, with no
// allocation and no lock; it refuses names whose parts would pass its recursion limit (which also bounds its
// stack), and one whose readable form does not fit the buffer is written as it is.
constexpr size_t MaxDemangledName = 4096;

struct TDemangled {
  char Text[MaxDemangledName];
  size_t Length = 0;
  bool Overflow = false;
};

void AppendDemangled(const char* part, size_t length, void* target) {
  auto& name = *static_cast<TDemangled*>(target);
  if (name.Overflow || length >= sizeof name.Text - name.Length) {
    name.Overflow = true;
    return;
  }
  std::memcpy(name.Text + name.Length, part, length);
  name.Length += length;
  name.Text[name.Length] = '\0';
}

// True with the readable form in name.Text; types selects the encoding of a type (as typeid names it)
// rather than of a function.
bool Demangle(const char* mangled, bool types, TDemangled& name) {
  if (!types && (mangled[0] != '_' || mangled[1] != 'Z'))
    return false;
  const int options = DMGL_PARAMS | DMGL_ANSI | (types ? DMGL_TYPES : 0);
  return cplus_demangle_v3_callback(mangled, options, AppendDemangled, &name) != 0 && !name.Overflow && name.Length > 0;
}

void WriteFunctionName(int fd, const char* mangled) {
  TDemangled name;
  WriteText(fd, Demangle(mangled, false, name) ? name.Text : mangled);
}

// One frame: "  #3 0x7f... name+0x1a (file+0x12345)". The file offset is what addr2line takes. A caller's
// frame is given by its call site (its return address less one), so that addr2line names the line of the
// call rather than the one after it; the frame of the fault and a frame a signal interrupted are given
// where they stopped.
void WriteFrame(int fd, int number, uintptr_t stopped, bool callSite) {
  const uintptr_t address = callSite ? stopped - 1 : stopped;
  WriteText(fd, "  #");
  WriteNumber(fd, number);
  WriteText(fd, " ");
  WriteHex(fd, address);
  Dl_info info {};
  if (::dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fname) {
    WriteText(fd, "\n");
    return;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  const bool program = info.dli_fbase == GProgramBase && GProgramFile[0] != '\0';
  const char* file = program ? GProgramFile : info.dli_fname;
  if (info.dli_sname) {
    WriteText(fd, " ");
    WriteFunctionName(fd, info.dli_sname);
    WriteText(fd, "+");
    WriteHex(fd, address - reinterpret_cast<uintptr_t>(info.dli_saddr));
  } else {
    const TSymbolFile symbols(file);
    uintptr_t offset = 0;
    if (const char* name = symbols.Find(symbols.Shared ? address - base : address, offset)) {
      WriteText(fd, " ");
      WriteFunctionName(fd, name);
      WriteText(fd, "+");
      WriteHex(fd, offset);
    }
  }
  WriteText(fd, " (");
  WriteText(fd, file);
  WriteText(fd, "+");
  WriteHex(fd, address - base);
  WriteText(fd, ")\n");
}

// The calling thread's stack, innermost first: where each frame stopped, and whether that is a return
// address (a frame that made a call) or the very instruction (a frame a signal interrupted).
constexpr int MaxFrames = 64;

struct TFrames {
  struct TFrame {
    uintptr_t Address;
    bool ReturnAddress;
  };
  TFrame Frames[MaxFrames];
  int Count = 0;
};

_Unwind_Reason_Code AddFrame(_Unwind_Context* context, void* target) {
  auto& frames = *static_cast<TFrames*>(target);
  int interrupted = 0;
  const uintptr_t address = _Unwind_GetIPInfo(context, &interrupted);
  if (address == 0 || frames.Count == MaxFrames)
    return _URC_END_OF_STACK;
  frames.Frames[frames.Count++] = {address, interrupted == 0};
  return _URC_NO_REASON;
}

void CollectFrames(TFrames& frames) {
  frames.Count = 0;
  _Unwind_Backtrace(AddFrame, &frames);
}

// The frames from the first that is at `from` on (all of them when none is: the unwinder did not get
// past the signal's frame), numbered from firstNumber. fromReturns: the frame at `from` stopped at a
// return address although it looks interrupted (the context was put there to unwind a bad call).
void WriteFrames(int fd, const TFrames& frames, uintptr_t from, bool fromReturns, int firstNumber) {
  int start = 0;
  if (from != 0) {
    start = -1;
    for (int i = 0; i < frames.Count && start < 0; ++i)
      if (frames.Frames[i].Address == from)
        start = i;
    if (start < 0) {
      start = 0;
      fromReturns = false;
      WriteText(fd, "  (the crashed frame was not found: the whole stack of the handler follows)\n");
    }
  }
  for (int i = start; i < frames.Count; ++i) {
    const bool callSite = frames.Frames[i].ReturnAddress || (i == start && fromReturns);
    WriteFrame(fd, firstNumber + i - start, frames.Frames[i].Address, callSite);
  }
}

const char* SignalName(int signal) {
  switch (signal) {
  case SIGSEGV: return "SIGSEGV";
  case SIGBUS: return "SIGBUS";
  case SIGFPE: return "SIGFPE";
  case SIGILL: return "SIGILL";
  case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

const char* SignalCodeText(int signal, int code) {
  if (code == SI_USER || code == SI_TKILL || code == SI_QUEUE)
    return "sent by a process";
  switch (signal) {
  case SIGSEGV:
    return code == SEGV_MAPERR ? "address not mapped" : code == SEGV_ACCERR ? "access not allowed" : "";
  case SIGBUS:
    return code == BUS_ADRALN ? "misaligned address" : code == BUS_ADRERR ? "address does not exist" : "";
  case SIGFPE:
    return code == FPE_INTDIV ? "integer division by zero" : code == FPE_INTOVF ? "integer overflow" : "";
  case SIGILL:
    return code == ILL_ILLOPC ? "illegal opcode" : code == ILL_PRVOPC ? "privileged opcode" : "";
  }
  return "";
}

int OpenReport() {
  if (GReportFile[0] == '\0')
    return -1;
  // Without blocking, and only into a plain file: a named pipe in its place must not hold a dying process.
  const int fd = ::open(GReportFile, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0)
    return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A report cut short before (a process killed while writing it) is left as it is; this one starts on a
  // line of its own.
  char last = '\n';
  if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
    WriteText(fd, "\n");
  return fd;
}

// Two digits, with a leading zero.
void WriteTwoDigits(int fd, long value) {
  const char digits[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), '\0'};
  WriteText(fd, digits);
}

// The local date and time of now, "2026-12-13 16:51:30 +0800", by the zone's offset as it was at
// installation (the C library's conversion is not safe in a signal handler); the offset written with it
// keeps the moment exact should the zone have changed its offset since.
void WriteLocalTime(int fd) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long offset = GUtcOffset.load(std::memory_order_relaxed);
  const long long local = static_cast<long long>(now.tv_sec) + offset;
  long long days = local / 86400;
  long long second = local % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  // The civil date of a day count since 1970-01-01 (proleptic Gregorian), counted in eras of 400 years
  // from 0000-03-01 so that the leap day ends a year.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const long long month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  WriteNumber(fd, year);
  WriteText(fd, "-");
  WriteTwoDigits(fd, static_cast<long>(month));
  WriteText(fd, "-");
  WriteTwoDigits(fd, static_cast<long>(day));
  WriteText(fd, " ");
  WriteTwoDigits(fd, static_cast<long>(second / 3600));
  WriteText(fd, ":");
  WriteTwoDigits(fd, static_cast<long>(second / 60 % 60));
  WriteText(fd, ":");
  WriteTwoDigits(fd, static_cast<long>(second % 60));
  WriteText(fd, offset < 0 ? " -" : " +");
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  WriteTwoDigits(fd, minutes / 60);
  WriteTwoDigits(fd, minutes % 60);
}

// The first line: when, which build, which process and thread.
void WriteHeader(int fd) {
  WriteText(fd, "==== crash report, ");
  WriteLocalTime(fd);
  if (GVersion[0] != '\0') {
    WriteText(fd, ", version ");
    WriteText(fd, GVersion);
  }
  WriteText(fd, ", build id ");
  WriteText(fd, GBuildId[0] != '\0' ? GBuildId : "unknown");
  WriteText(fd, ", process ");
  WriteNumber(fd, static_cast<long long>(::getpid()));
  WriteText(fd, ", thread ");
  WriteNumber(fd, static_cast<long long>(::syscall(SYS_gettid)));
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name) == 0 && name[0] != '\0') {
    WriteText(fd, " \"");
    WriteText(fd, name);
    WriteText(fd, "\"");
  }
}

void CloseReport(int fd) {
  WriteText(fd, "====\n");
  ::fsync(fd);
  ::close(fd);
}

// Writes the report of an uncaught exception: the cause, then the frames of the calling thread.
void WriteReport(const char* cause, const char* detail) {
  const int fd = OpenReport();
  if (fd < 0)
    return;
  WriteHeader(fd);
  WriteText(fd, "\ncause: ");
  WriteText(fd, cause);
  if (detail && *detail) {
    WriteText(fd, ": ");
    WriteText(fd, detail);
  }
  WriteText(fd, "\nbacktrace:\n");
  TFrames frames;
  CollectFrames(frames);
  WriteFrames(fd, frames, 0, false, 0);
  CloseReport(fd);
}

// Writes the report of a fatal signal: the cause, the faulting address, and the crashed thread's frames
// from the place of the fault on, taken from the signal's context (the handler's own frames are left
// out). Only async-signal-safe calls, except dladdr, which the unwinder's own lookups use as well.
void WriteSignalReport(int signal, const siginfo_t* info, ucontext_t* context) {
  const int fd = OpenReport();
  if (fd < 0)
    return;
  WriteHeader(fd);
  WriteText(fd, "\ncause: ");
  WriteText(fd, SignalName(signal));
  const char* code = info ? SignalCodeText(signal, info->si_code) : "";
  if (*code) {
    WriteText(fd, " (");
    WriteText(fd, code);
    WriteText(fd, ")");
  }
  const bool byTheKernel = info && info->si_code > 0;
  if (byTheKernel) {
    WriteText(fd, "\nfault address: ");
    WriteHex(fd, reinterpret_cast<uintptr_t>(info->si_addr));
  }
  uintptr_t pc = 0;
#if defined(__x86_64__)
  greg_t* pcSlot = context ? &context->uc_mcontext.gregs[REG_RIP] : nullptr;
  greg_t* spSlot = context ? &context->uc_mcontext.gregs[REG_RSP] : nullptr;
#elif defined(__aarch64__)
  auto* pcSlot = context ? &context->uc_mcontext.pc : nullptr;
  auto* spSlot = context ? &context->uc_mcontext.sp : nullptr;
#else
  long* pcSlot = nullptr;
  long* spSlot = nullptr;
#endif
  if (pcSlot) {
    pc = static_cast<uintptr_t>(*pcSlot);
    WriteText(fd, "\nprogram counter: ");
    WriteHex(fd, pc);
    WriteText(fd, ", stack pointer: ");
    WriteHex(fd, static_cast<uintptr_t>(*spSlot));
  }
  WriteText(fd, "\nbacktrace:\n");
  // A call through a bad pointer faults on fetching its first instruction: there is no code to unwind
  // from. The frame that made the call is found by unwinding from its return address instead, as if the
  // call had returned (the context is put back before the process ends).
  int firstNumber = 0;
  uintptr_t from = pc;
  bool fromReturns = false;
  const auto savedPc = pcSlot ? *pcSlot : 0;
  const auto savedSp = spSlot ? *spSlot : 0;
  if (pcSlot && byTheKernel && (signal == SIGSEGV || signal == SIGBUS) && reinterpret_cast<uintptr_t>(info->si_addr) == pc) {
    uintptr_t caller = 0;
#if defined(__x86_64__)
    const bool found = ReadWord(static_cast<uintptr_t>(*spSlot), caller);
    if (found) {
      *pcSlot = static_cast<greg_t>(caller);
      *spSlot += static_cast<greg_t>(sizeof(uintptr_t));
    }
#elif defined(__aarch64__)
    caller = static_cast<uintptr_t>(context->uc_mcontext.regs[30]);
    const bool found = caller != 0;
    if (found)
      *pcSlot = caller;
#else
    const bool found = false;
#endif
    if (found) {
      WriteText(fd, "  #0 ");
      WriteHex(fd, pc);
      WriteText(fd, " (no code here: called or jumped to from the next frame)\n");
      firstNumber = 1;
      from = caller;
      fromReturns = true;
    }
  }
  TFrames frames;
  CollectFrames(frames);
  if (pcSlot) {
    *pcSlot = savedPc;
    *spSlot = savedSp;
  }
  WriteFrames(fd, frames, from, fromReturns, firstNumber);
  CloseReport(fd);
}

// Ends the process by the signal's default action (a core file included where the system keeps them).
[[noreturn]] void EndBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Whether the calling thread is to write the report: the first thread that dies does. The same thread
// coming back (a fault while it writes the report) does not, and ends the process at once. Any other
// thread waits while the first one writes, since the process ends when that is done: two threads dying at
// once leave the whole report of the first cause. Only when the writer has not ended the process after a
// long while does a waiting thread return, not to write.
bool TakeReport() {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t writer = 0;
  if (GReporter.compare_exchange_strong(writer, self))
    return true;
  if (writer != self)
    for (int step = 0; step < MaxWaitSteps; ++step) {
      timespec pause {0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  return false;
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  if (TakeReport())
    WriteSignalReport(signal, info, static_cast<ucontext_t*>(context));
  EndBy(signal);
}

void OnTerminate() {
  if (TakeReport()) {
    std::string detail;
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        TDemangled type;
        detail = std::string(Demangle(typeid(e).name(), true, type) ? type.Text : typeid(e).name()) + ": " + e.what();
      } catch (...) {
        detail = "an exception of unknown type";
      }
    } else {
      detail = "std::terminate without an exception";
    }
    WriteReport("uncaught exception", detail.c_str());
  }
  EndBy(SIGABRT);
}

// The build id of the program file: the GNU build-id note the linker put into it, as hex digits.
int FindBuildId(dl_phdr_info* info, size_t, void* target) {
  auto* text = static_cast<char*>(target);
  // The program itself comes first.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE)
      continue;
    const size_t align = segment.p_align == 8 ? 8 : 4;
    const auto round = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
    const auto* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
    const char* const end = at + segment.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const char* name = at + sizeof(ElfW(Nhdr));
      const auto* id = reinterpret_cast<const unsigned char*>(name + round(note->n_namesz));
      const char* next = reinterpret_cast<const char*>(id) + round(note->n_descsz);
      if (next > end)
        break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          note->n_descsz > 0 && 2 * note->n_descsz < sizeof GBuildId) {
        for (size_t k = 0; k < note->n_descsz; ++k) {
          text[2 * k] = "0123456789abcdef"[id[k] >> 4];
          text[2 * k + 1] = "0123456789abcdef"[id[k] & 0xf];
        }
        text[2 * note->n_descsz] = '\0';
        return 1;
      }
      at = next;
    }
  }
  return 1;
}

} // namespace

void TCrashReport::Install(const std::string& folder, const std::string& programName) {
  std::lock_guard<std::mutex> guard(GInstallLock);
  const std::string file = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + programName + ".crash.log";
  if (file.size() >= sizeof GReportFile)
    return;
  std::memcpy(GReportFile, file.c_str(), file.size() + 1);
  const std::string version = TQoroApp::GetVersion();
  if (version.size() < sizeof GVersion)
    std::memcpy(GVersion, version.c_str(), version.size() + 1);
  ::dl_iterate_phdr(FindBuildId, GBuildId);
  GUtcOffset = LocalTime::Of(std::chrono::system_clock::now()).Fields.tm_gmtoff;
  // The first walk of the stack sets the unwinder's caches up (it may allocate); later ones, in a handler,
  // do not.
  static TFrames frames;
  CollectFrames(frames);
  Dl_info self {};
  if (::dladdr(reinterpret_cast<void*>(&TCrashReport::Install), &self) != 0) {
    GProgramBase = self.dli_fbase;
    const ssize_t length = ::readlink("/proc/self/exe", GProgramFile, sizeof GProgramFile - 1);
    GProgramFile[length > 0 ? length : 0] = '\0';
  }
  std::set_terminate(OnTerminate);
  if (!GSignalStackGiven) {
    GSignalStackGiven = true;
    stack_t stack {};
    stack.ss_sp = GSignalStack;
    stack.ss_size = sizeof GSignalStack;
    ::sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  // Not reset on entry: a second thread dying of the same signal meanwhile must wait in the handler too.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  for (const int signal : FatalSignals)
    ::sigaction(signal, &action, nullptr);
}

std::string TCrashReport::ReportFileName() {
  std::lock_guard<std::mutex> guard(GInstallLock);
  return GReportFile;
}
