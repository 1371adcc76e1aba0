/*
 * Gives the rest of the program one set of functions for what Windows and POSIX systems do
 * differently: running gnuplot, starting and polling child processes, and asking about the
 * process, its processors and its terminal. The branch is chosen at compile time, so callers see
 * one signature and one meaning of the results. A child's life runs from start_process, which
 * fills the ChildProcess, to child_ended, which has to be polled until it returns true, because
 * that last call also reaps the process or closes its handle.
 */
#include "platform.h"

#include <cstdio>
#include <cstdlib>

#include <string>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace orvext_host {

namespace {

#ifdef _WIN32
const char* const QUIET = " >NUL 2>&1";
#else
const char* const QUIET = " >/dev/null 2>&1";
#endif

// A POSIX wait status packs the exit code together with signal information: an exit with code 3
// yields 3 here, and a death by signal yields 128, a failure like any other nonzero value.
int exit_status(int status) {
#ifdef _WIN32
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
#endif
}

#ifdef _WIN32
// One argument as the Windows C runtime splits a command line: quoted, with
// the backslashes before a quote (and before the closing quote) doubled.
std::string quoted_argument(const std::string& a) {
  // Backslashes alone need no quoting, as they are special only before a quote; an empty argument
  // does, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is held back until the next character shows what it means: one
    // backslash before a quote becomes 2 * 1 + 1 = 3, before a letter it stays one.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}
#endif

}  // namespace

// The shell returns a nonzero status when it finds no such program, so a missing and a failing
// gnuplot look alike.
bool gnuplot_available() { return exit_status(std::system((std::string("gnuplot --version") + QUIET).c_str())) == 0; }

// Closing the pipe is what gives gnuplot its end of input and waits for it, so the status is known
// only then; -1 means that the pipe could not be opened.
int run_gnuplot(const std::string& script) {
#ifdef _WIN32
  FILE* p = _popen("gnuplot", "w");
#else
  FILE* p = popen("gnuplot", "w");
#endif
  if (p == nullptr) return -1;
  std::fwrite(script.data(), 1, script.size(), p);
#ifdef _WIN32
  return exit_status(_pclose(p));
#else
  return exit_status(pclose(p));
#endif
}

std::string own_program_path() {
#ifdef _WIN32
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A result that fills the buffer means a path cut short, which is reported as an empty string,
  // just as a failure is.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink writes no terminating zero, hence the explicit length; a full buffer may hold a
  // truncated path and counts as a failure.
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
#endif
}

int usable_cores() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
#else
  cpu_set_t set;
  // The affinity mask respects a restriction to some of the processors, which the online count
  // below ignores; that count serves when the mask cannot be read.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
#endif
}

uint32_t process_id() {
#ifdef _WIN32
  return static_cast<uint32_t>(GetCurrentProcessId());
#else
  return static_cast<uint32_t>(getpid());
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

void sleep_milliseconds(int ms) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>(ms));
#else
  // 2500 ms becomes 2 s and 500000000 ns, as the nanoseconds must stay below one billion. A signal
  // can end the sleep early.
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
#endif
}

bool start_process(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& child,
                   std::string* error) {
#ifdef _WIN32
  std::string line = quoted_argument(program);
  for (const std::string& a : arguments) line += " " + quoted_argument(a);
  // The child writes to this process's standard streams even where they
  // are pipes or files rather than a console, so its own messages reach
  // whoever reads ours; only these three handles are made inheritable.
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* streams[] = {&si.hStdInput, &si.hStdOutput, &si.hStdError};
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *streams[i] = GetStdHandle(ids[i]);
    if (*streams[i] != nullptr && *streams[i] != INVALID_HANDLE_VALUE)
      SetHandleInformation(*streams[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    *error = "CreateProcess failed with error " + std::to_string(GetLastError());
    return false;
  }
  // Only the process handle is kept, for child_ended to wait on and close.
  CloseHandle(pi.hThread);
  child.id = reinterpret_cast<intptr_t>(pi.hProcess);
#else
  // The pointers refer to the caller's strings, which outlive the call; the list has to end with a
  // null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    *error = "posix_spawn failed with error " + std::to_string(rc);
    return false;
  }
  child.id = pid;
#endif
  child.running = true;
  return true;
}

bool child_ended(ChildProcess& child, std::string& status) {
  // An end already seen is not waited for again, since the handle is closed or the process id
  // reaped; status then keeps what the caller passed.
  if (!child.running) return true;
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(child.id);
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 1;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  status = code == 0 ? "" : "exit status " + std::to_string(code);
#else
  int st = 0;
  pid_t r = waitpid(static_cast<pid_t>(child.id), &st, WNOHANG);
  if (r == 0) return false;
  // A failed wait counts as an end, so that a caller polling for it does not loop forever.
  if (r < 0) status = "lost (waitpid failed)";
  else if (WIFEXITED(st)) status = WEXITSTATUS(st) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(st));
  else if (WIFSIGNALED(st)) status = "ended by signal " + std::to_string(WTERMSIG(st));
  else status = "ended";
#endif
  child.running = false;
  return true;
}

void end_process_abruptly() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 9);
#else
  raise(SIGKILL);
#endif
  // Keeps the promise not to return should the call above come back.
  std::_Exit(9);
}

}  // namespace orvext_host
