// Crash capture on Linux: sigaction on an alternate stack writing a text crash
// report without heap memory, and a terminate handler for uncaught exceptions.
#include "quorvane/platform/crash.h"
#include "quorvane/platform/files.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

namespace qv::platform {
namespace {

// Filled once by install_crash_handler before other threads exist; read-only after.
char g_folder[4096] = {};
// Zero-filled, and the copy at install takes at most 63 bytes, so the text always ends in a NUL.
// An empty first byte means no version was given yet, and the report then prints "unknown".
char g_version[64] = {};
// The same folder as g_folder, for code that may use the heap: the panic log and crash_folder.
// Both are set together, and only when the path fits g_folder.
std::optional<std::filesystem::path> g_folder_path;
bool g_handlers_installed = false;
// Local time offset taken at install: the signal handler must not call localtime.
long g_utc_offset_sec = 0;
// Never cleared, so a process writes at most one report. A further fatal signal, even one raised
// while the report is being written, goes straight to the default action.
std::atomic_flag g_dumping = ATOMIC_FLAG_INIT;
// Serves only the thread that runs install_signal_handlers, because an alternate stack belongs to
// one thread. Without one, a stack overflow leaves the handler no room to run.
alignas(16) char g_alt_stack[64 * 1024];
constexpr std::size_t kThreadAltStackBytes = 64 * 1024;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// ---- async-signal-safe text building (fixed buffers, no heap) ----

struct SafeText {
  // Every add leaves the text NUL-terminated and keeps one byte back for that. Text that no longer
  // fits is dropped silently. Before the first add the bytes are uninitialised.
  char data[1024];
  std::size_t len = 0;
  void add(const char* s) {
    while (*s != '\0' && len + 1 < sizeof data) data[len++] = *s++;
    data[len] = '\0';
  }
  // Digits are collected last first and then copied in reverse. add_dec(7, 2) collects '7' and '0'
  // and appends "07"; zero still gives "0". A 64-bit value needs at most 20 digits, and min_digits
  // must not exceed the 24 bytes of the buffer.
  void add_dec(std::uint64_t v, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 || n < min_digits);
    while (n > 0 && len + 1 < sizeof data) data[len++] = digits[--n];
    data[len] = '\0';
  }
  // Takes four bits per round, lowest first, so 255 becomes "0xff" and 0 becomes "0x0". Sixteen
  // digits are the most a 64-bit value needs.
  void add_hex(std::uint64_t v) {
    add("0x");
    char digits[17];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n > 0 && len + 1 < sizeof data) data[len++] = digits[--n];
    data[len] = '\0';
  }
  // write may take only part of the text, hence the loop. Setting len back to 0 at the end lets
  // write_report use the same 1024 bytes for its next section.
  void write_to(int fd) {
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd, data + done, len - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    len = 0;
  }
};

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_seconds(std::int64_t t) {
  // Rounds down for times before 1970 too, so secs stays within 0..86399. For t = -1 this gives
  // day -1 and second 86399, which is 1969-12-31 23:59:59.
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t secs = t - days * 86400;
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so it shifts
  // no month start. The calendar repeats every 400 years, which is 146097 days, one era.
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  // The year within the era, 0..399, with the leap days taken out before dividing by 365. For
  // 1970-01-01, doe is 135080, yoe is 369 and doy is 306.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five months from March on span 153 days. Day 306 gives mp
  // 10, which turns into month 1, day 1.
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the year that began the March before, so they get one
  // more: 369 + 4 * 400 + 1 = 1970.
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
          static_cast<unsigned>(secs % 60)};
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

// Appends one "name value" line per register and writes nothing out itself. All lines of either
// architecture fit the 1024 bytes, provided the caller has emptied the buffer first.
void add_registers(SafeText& t, const void* context) {
  if (context == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  // The order must match the indexes of gregs in ucontext_t: r8 is 0, rip is 16, cr2 is 22. A name
  // out of place would label another register's value.
  static constexpr const char* kNames[NGREG] = {"r8",  "r9",  "r10", "r11", "r12",    "r13", "r14", "r15",
                                                "rdi", "rsi", "rbp", "rbx", "rdx",    "rax", "rcx", "rsp",
                                                "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
  for (int i = 0; i < NGREG; ++i) {
    t.add(kNames[i]);
    t.add(" ");
    t.add_hex(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]));
    t.add("\n");
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    t.add("x");
    t.add_dec(static_cast<std::uint64_t>(i));
    t.add(" ");
    t.add_hex(uc->uc_mcontext.regs[i]);
    t.add("\n");
  }
  t.add("sp ");
  t.add_hex(uc->uc_mcontext.sp);
  t.add("\npc ");
  t.add_hex(uc->uc_mcontext.pc);
  t.add("\n");
#else
  t.add("unavailable on this architecture\n");
#endif
}

// "YYYY-MM-DD<between>HH<time_sep>MM<time_sep>SS"
void add_civil(SafeText& t, const Civil& c, const char* between, const char* time_sep) {
  // The minimum digit counts pad with zeros, so March is "03" and file names of one folder sort by
  // date and time.
  t.add_dec(static_cast<std::uint64_t>(c.year), 4);
  t.add("-");
  t.add_dec(c.month, 2);
  t.add("-");
  t.add_dec(c.day, 2);
  t.add(between);
  t.add_dec(c.hour, 2);
  t.add(time_sep);
  t.add_dec(c.minute, 2);
  t.add(time_sep);
  t.add_dec(c.second, 2);
}

// "<folder>/quorvane_crash_YYYY-MM-DD_HH-MM-SS_pid<pid>.dmp"
void dump_path(SafeText& path, const Civil& c) {
  path.add(g_folder);
  path.add("/quorvane_crash_");
  add_civil(path, c, "_", "-");
  path.add("_pid");
  path.add_dec(static_cast<std::uint64_t>(::getpid()));
  path.add(".dmp");
}

int create_dump_file(const char* path) {
  // Tries to create a new file first. When that fails, for example because the name is taken, the
  // second open empties and reuses the file. The result is negative when both fail, and the caller
  // then skips the report.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return fd;
}

void write_report(int fd, int sig, const siginfo_t* info, const void* context, const Civil& c) {
  SafeText t;
  t.add("Quorvane crash report\nsignal: ");
  t.add_dec(static_cast<std::uint64_t>(sig));
  t.add(" (");
  t.add(signal_name(sig));
  t.add(")\nsignal code: ");
  const int code = info != nullptr ? info->si_code : 0;
  // Codes below zero mark signals sent by software. The sign is written by hand because add_dec
  // takes unsigned values, and widening to 64 bits first keeps the negation from overflowing for
  // the smallest int.
  if (code < 0) {
    t.add("-");
    t.add_dec(static_cast<std::uint64_t>(-static_cast<std::int64_t>(code)));
  } else {
    t.add_dec(static_cast<std::uint64_t>(code));
  }
  // A signal another process sent (kill, sigqueue, tgkill) has no faulting
  // address, only a sender.
  if (info != nullptr && code <= 0 && info->si_pid != ::getpid()) {
    t.add("\nsent by pid: ");
    t.add_dec(static_cast<std::uint64_t>(info->si_pid));
  } else {
    t.add("\nfault address: ");
    t.add_hex(reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
  }
  t.add("\napplication version: ");
  t.add(g_version[0] != '\0' ? g_version : "unknown");
  t.add("\npid: ");
  t.add_dec(static_cast<std::uint64_t>(::getpid()));
  t.add("\nthread id: ");
  t.add_dec(static_cast<std::uint64_t>(::gettid()));
  t.add("\nlocal time: ");
  add_civil(t, c, " ", ":");
  t.add("\nregisters:\n");
  // The header goes out before the registers are read, so it is already in the file should a later
  // step crash. The same holds for the registers before the backtrace.
  t.write_to(fd);
  add_registers(t, context);
  t.add("backtrace:\n");
  t.write_to(fd);
  // At most 64 frames. backtrace_symbols_fd writes the lines straight to the descriptor, whereas
  // backtrace_symbols would need malloc, which may be the very thing that crashed.
  void* frames[64];
  int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  // The folder test comes first, so without a folder the flag stays untouched. test_and_set
  // answers the earlier value: false only for the first caller, which writes the report.
  if (g_folder[0] != '\0' && !g_dumping.test_and_set()) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Adding the offset before the split makes the result local time, so no time zone data is read
    // here.
    Civil c = civil_from_seconds(static_cast<std::int64_t>(now.tv_sec) + g_utc_offset_sec);
    SafeText path;
    dump_path(path, c);
    int fd = create_dump_file(path.data);
    if (fd >= 0) {
      write_report(fd, sig, info, context, c);
      ::close(fd);
      SafeText note;
      note.add("Quorvane crash dump written to ");
      note.add(path.data);
      note.add("\n");
      note.write_to(STDERR_FILENO);
    }
  }
  errno = saved_errno;
  // Others (the web view's script engine) chain their own handlers to ours:
  // re-raising through whatever is installed now would enter them again and
  // spin. The default action, with the signal unblocked, ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  // The kernel blocks a signal while its handler runs. Without unblocking it, raise would only
  // leave it pending and control would go on to _exit.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // a signal whose default action does not end the process
}

// ---- uncaught exceptions ----

std::string demangled(const std::type_info* type) {
  if (type == nullptr) return "unknown type";
  int status = 0;
  // The demangled name is allocated with malloc, so it is copied into `out` and then released with
  // free, which accepts null. If demangling fails, the mangled name is used.
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name != nullptr) ? name : type->name();
  std::free(name);
  return out;
}

// "<where>:\n<message>" as far as the exception tells.
std::string describe_current_exception() {
  // Null when terminate was reached with no exception in flight, for example by destroying a
  // std::thread that is still joinable.
  std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  std::string where = "uncaught exception of type " + demangled(abi::__cxa_current_exception_type());
  try {
    // An exception_ptr gives no access to the object itself. Throwing it again lets the catch
    // clauses tell a std::exception, which has a message, from other types.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return where + ":\n" + e.what();
  } catch (...) {
    return where;
  }
}

std::string current_thread_name() {
  // Linux limits thread names to 16 bytes with the NUL, so 32 are enough.
  char name[32] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

// Uses stdio, which takes locks, so the signal handler writes its note through SafeText::write_to
// instead.
void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
  // On Linux the main thread's id equals the process id.
  bool main_thread = ::gettid() == ::getpid();
  std::string entry = "thread '" + (main_thread ? std::string("main") : current_thread_name()) + "' " +
                      describe_current_exception();
  write_panic_log(entry);
  write_stderr(entry + "\n");
  // _Exit runs neither atexit handlers nor static destructors, which other threads might still
  // depend on.
  if (main_thread) std::_Exit(101);
  // An exception escaped a thread outside the run time's boundaries. Its stack
  // can't be unwound from here, so the thread is parked for good instead of
  // taking the whole process down.
  for (;;) ::pause();
}

// An existing README stays as it is, so a changed text reaches only folders that have none yet.
// Failures are ignored because nothing else needs the file.
void write_readme(const std::filesystem::path& folder, const std::filesystem::path& logs_folder) {
  struct stat st {};
  std::string readme = (folder / "README.txt").string();
  if (::stat(readme.c_str(), &st) == 0) return;
  int fd = ::open(readme.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = crash_readme_text(logs_folder);
  (void)::write(fd, text.data(), text.size());
  ::close(fd);
}

void install_signal_handlers() {
  // Load the unwinder now: backtrace() would otherwise dlopen it inside the handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // When the conversion fails the offset stays 0 and reports carry UTC.
  if (::localtime_r(&now, &local) != nullptr) g_utc_offset_sec = local.tm_gmtoff;

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_SIGINFO selects the three-argument handler and SA_ONSTACK the alternate stack. SA_RESETHAND
  // restores the default action on entry, so the same signal cannot enter the handler twice.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
  // on_terminate does not call abort, so an uncaught exception goes to the panic log rather than
  // into a SIGABRT report.
  std::set_terminate(on_terminate);
}

}  // namespace

std::string crash_readme_text(const std::filesystem::path& logs_folder) {
  return "When Quorvane crashes, quorvane_crash_YYYY-MM-DD_HH-MM-SS_pidPID.dmp files and crash-YYYY-MM-DD.log "
         "panic logs are written here.\r\n"
         "Native and session logs are appended to " +
         (logs_folder / "client-YYYY-MM-DD.log").string() + " (one file per day).\r\n";
}

// May be called again: the first folder that fits and the first non-empty version stay, and the
// handlers are installed once. Folder and version are stored before the handlers, which read them.
// Without app_data_dir the folder is relative to the working directory.
void install_crash_handler(const std::optional<std::filesystem::path>& app_data_dir, std::string_view app_version) {
  std::filesystem::path folder = app_data_dir ? *app_data_dir / "crashes" : std::filesystem::path("crashes");
  // Private from the first write: crash reports hold addresses and paths.
  (void)create_dirs(folder, 0700);
  // Strictly smaller, to leave room for the NUL: 4095 bytes at most. With a longer path both
  // folder variables stay unset and neither reports nor panic logs are written.
  if (!g_folder_path && folder.native().size() < sizeof g_folder) {
    std::memcpy(g_folder, folder.c_str(), folder.native().size() + 1);
    g_folder_path = folder;
  }
  if (g_version[0] == '\0' && !app_version.empty()) {
    std::memcpy(g_version, app_version.data(), std::min(app_version.size(), sizeof g_version - 1));
  }
  write_readme(folder, app_data_dir ? *app_data_dir / "logs" : std::filesystem::path("logs"));
  if (!g_handlers_installed) {
    install_signal_handlers();
    g_handlers_installed = true;
  }
  write_stderr("Quorvane crash dumps: " + folder.string() + "\n");
}

std::optional<std::filesystem::path> crash_folder() { return g_folder_path; }

namespace {

// The calling thread's own alternate stack; released when the thread ends.
struct ThreadSignalStack {
  // Set only for memory mapped by install_thread_signal_stack, so the destructor leaves a stack
  // from elsewhere alone.
  void* memory = nullptr;
  ~ThreadSignalStack() {
    if (memory == nullptr) return;
    // The stack is switched off before it is unmapped; otherwise a signal arriving in between
    // would be delivered onto memory that is gone.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kThreadAltStackBytes);
  }
};

}  // namespace

// Must run on the thread it is meant for. Failures are silent: the thread then handles signals on
// its ordinary stack.
void install_thread_signal_stack() {
  thread_local ThreadSignalStack own;
  if (own.memory != nullptr) return;
  stack_t current{};
  // With a null first argument sigaltstack only reports the current state. The thread that
  // installed the handlers keeps g_alt_stack this way.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // has one
  void* memory = ::mmap(nullptr, kThreadAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t alt{};
  alt.ss_sp = memory;
  alt.ss_size = kThreadAltStackBytes;
  if (::sigaltstack(&alt, nullptr) != 0) {
    ::munmap(memory, kThreadAltStackBytes);
    return;
  }
  own.memory = memory;
}

void write_panic_log(std::string_view description, const std::source_location& where) {
  std::string located = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                        std::to_string(where.column()) + ":\n";
  located.append(description);
  write_panic_log(located);
}

void write_panic_log(std::string_view description) {
  // Does nothing until install_crash_handler has accepted a folder. The code below uses the heap
  // and localtime_r, so it must not be called from a signal handler.
  if (!g_folder_path) return;
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32], date[16];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms));
  // An entry starts like "2024-03-05 07:08:09.042 [panic] pid=123 ", where 42 ms is padded to
  // three digits.
  std::string entry = std::string(stamp) + millis + " [panic] pid=" + std::to_string(::getpid()) + " ";
  entry.append(description).push_back('\n');
  std::string path = (*g_folder_path / ("crash-" + std::string(date) + ".log")).string();
  // One file per local day. O_APPEND places each write at the current end, so entries of several
  // threads or processes do not overwrite each other.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::write(fd, entry.data(), entry.size());  // one append per entry
  ::close(fd);
}

// Unlike on_terminate this returns, so the caller decides what happens to the thread and the
// process.
void report_thread_failure(std::string_view thread_name, std::string_view description) {
  std::string entry = "thread '" + std::string(thread_name) + "' ended by an uncaught exception:\n";
  entry.append(description);
  write_panic_log(entry);
  write_stderr(entry + "\n");
}

}  // namespace qv::platform
