#include "common/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}
#endif

// The variable through which a worker learns its parent's process id, to
// tell, once it has armed the parent-death signal, whether the parent
// had already gone before (its parent is then another process).
const char* const PARENT_VARIABLE = "ORVEXT_HOST_PARENT";

// What a stop signal that came while they were held was (0: none).
volatile std::sig_atomic_t stop_came = 0;

#ifdef _WIN32
// The job every worker is put in: closed when this process ends, however
// it ends, which ends the workers with it.
HANDLE worker_job() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    if (j == nullptr) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return j;
  }();
  return job;
}

BOOL WINAPI on_console_stop(DWORD event) {
  if (stop_came == 0) stop_came = static_cast<int>(event) + 1;
  // On a closing console Windows ends the process when this returns: give
  // the main thread the time to stop the workers and remove their files.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4000);
  return TRUE;
}

std::string windows_error_text(DWORD code) {
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
  return n > 0 ? std::string(buf, n) : "error " + std::to_string(code);
}
#else
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction stop_before[3];  // each signal's action before hold_stop_signals
bool holding = false;

void on_stop_signal(int sig) {
  if (stop_came == 0) stop_came = sig;
}

// The worker's own file and directory, and its parent, for the handler of
// the parent-death signal, which may only call async-signal-safe functions.
char bound_file[4096], bound_dir[4096];
pid_t bound_parent = 0;

void on_parent_gone(int sig) {
  // A SIGTERM while the parent lives is one to the whole process group
  // (a cancel) or to this worker alone: the parent then reads what the
  // worker wrote, or removes it.  Only a parent that is gone leaves the
  // files to the worker.
  if (getppid() != bound_parent) {
    unlink(bound_file);
    rmdir(bound_dir);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}
#endif

}  // namespace

bool gnuplot_available() { return exit_status(std::system((std::string("gnuplot --version") + QUIET).c_str())) == 0; }

#ifdef _WIN32
int run_gnuplot(const std::string& script, std::string& said) {
  said.clear();
  // The script goes in through a pipe, gnuplot's words out into a file of
  // the temporary directory, read back once gnuplot has ended.
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "ogp", 0, name) == 0) return -1;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
  HANDLE read_end = nullptr, write_end = nullptr;
  if (out == INVALID_HANDLE_VALUE || !CreatePipe(&read_end, &write_end, &sa, 0)) {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    DeleteFileA(name);
    return -1;
  }
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = read_end;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  char line[] = "gnuplot";
  BOOL started = CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(read_end);
  CloseHandle(out);
  DWORD code = static_cast<DWORD>(-1);
  if (started) {
    DWORD n = 0;
    for (size_t at = 0; at < script.size(); at += n)
      if (!WriteFile(write_end, script.data() + at, static_cast<DWORD>(script.size() - at), &n, nullptr)) break;
    CloseHandle(write_end);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    CloseHandle(write_end);
  }
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  said = text.str();
  DeleteFileA(name);
  return started ? static_cast<int>(code) : -1;
}
#else
int run_gnuplot(const std::string& script, std::string& said) {
  said.clear();
  // The script goes in through a pipe, gnuplot's words out into an
  // unnamed temporary file (no pipe to drain while writing), read back
  // once gnuplot has ended.
  std::FILE* words = std::tmpfile();
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    if (words != nullptr) std::fclose(words);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (words != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, fileno(words), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(words), STDERR_FILENO);
  }
  char name[] = "gnuplot";
  char* argv[] = {name, nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // A gnuplot that ends early must not end this process with SIGPIPE.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  for (size_t at = 0; rc == 0 && at < script.size();) {
    ssize_t n = write(in[1], script.data() + at, script.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(in[1]);
  sigaction(SIGPIPE, &old, nullptr);
  int status = -1;
  if (rc == 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    status = exit_status(st);
  }
  if (words != nullptr) {
    std::rewind(words);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, words)) > 0;) said.append(buf, n);
    std::fclose(words);
  }
  return status;
}
#endif

std::string own_program_path() {
#ifdef _WIN32
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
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

void say_on_standard_error(const std::string& text) {
  std::fflush(stderr);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
#ifdef _WIN32
    int n = _write(_fileno(stderr), p, static_cast<unsigned>(left));
#else
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return;  // nowhere left to say it
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void standard_output_binary() {
#ifdef _WIN32
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void sleep_milliseconds(int ms) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>(ms));
#else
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
  // Started suspended and put in the job before it runs a single
  // instruction, so that no worker outlives this process.
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                      &pi)) {
    *error = "CreateProcess failed: " + windows_error_text(GetLastError());
    return false;
  }
  HANDLE job = worker_job();
  if (job == nullptr || !AssignProcessToJobObject(job, pi.hProcess)) {
    *error = "it could not be put in the workers' job: " + windows_error_text(GetLastError());
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return false;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  child.id = reinterpret_cast<intptr_t>(pi.hProcess);
#else
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string parent = std::string(PARENT_VARIABLE) + "=" + std::to_string(getpid());
  std::vector<char*> env;
  size_t name_length = std::strlen(PARENT_VARIABLE);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, PARENT_VARIABLE, name_length) != 0 || (*e)[name_length] != '=') env.push_back(*e);
  env.push_back(parent.data());
  env.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data());
  if (rc != 0) {
    *error = "posix_spawn failed: " + error_text(rc);
    return false;
  }
  child.id = pid;
#endif
  child.running = true;
  return true;
}

bool child_ended(ChildProcess& child, std::string& status) {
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
  if (r < 0) status = "lost (waitpid failed)";
  else if (WIFEXITED(st)) status = WEXITSTATUS(st) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(st));
  else if (WIFSIGNALED(st)) status = "ended by signal " + std::to_string(WTERMSIG(st));
  else status = "ended";
#endif
  child.running = false;
  return true;
}

void stop_process(ChildProcess& child) {
  if (!child.running) return;
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(child.id);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
#else
  pid_t pid = static_cast<pid_t>(child.id);
  kill(pid, SIGTERM);
  int st = 0;
  pid_t r = 0;
  for (int waited = 0; (r = waitpid(pid, &st, WNOHANG)) == 0 && waited < 1000; waited += 5) sleep_milliseconds(5);
  if (r == 0) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
#endif
  child.running = false;
}

bool process_alive(uint32_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
#else
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

std::string error_text(int error) { return std::strerror(error); }

void hold_stop_signals() {
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_stop, TRUE);
#else
  if (holding) return;
  holding = true;
  for (int i = 0; i < 3; ++i) {
    sigaction(STOP_SIGNALS[i], nullptr, &stop_before[i]);
    if (stop_before[i].sa_handler == SIG_IGN) continue;
    struct sigaction a = {};
    a.sa_handler = on_stop_signal;
    a.sa_flags = SA_RESTART;  // reads and writes of the files go on; the holder looks at stop_signal()
    sigemptyset(&a.sa_mask);
    sigaction(STOP_SIGNALS[i], &a, nullptr);
  }
#endif
}

void release_stop_signals() {
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_stop, FALSE);
#else
  if (!holding) return;
  for (int i = 0; i < 3; ++i) sigaction(STOP_SIGNALS[i], &stop_before[i], nullptr);
  holding = false;
#endif
  if (stop_came != 0) end_by_signal(stop_came);
}

int stop_signal() { return stop_came; }

void end_by_signal(int sig) {
  std::fflush(nullptr);
#ifdef _WIN32
  (void)sig;
  ExitProcess(0xC000013A);  // STATUS_CONTROL_C_EXIT, what Ctrl-C leaves
#else
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
#endif
}

namespace {

// The pid in a name `prefix`PID-..., or 0.
uint32_t pid_in_name(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  uint64_t pid = 0;
  size_t at = prefix.size();
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 0xFFFFFFFFu; ++at)
    pid = pid * 10 + static_cast<uint64_t>(name[at] - '0');
  return at > prefix.size() && at < name.size() && name[at] == '-' && pid <= 0xFFFFFFFFu ? static_cast<uint32_t>(pid)
                                                                                         : 0;
}

// The temporary directory as the user set it (TMPDIR; on Windows TMP or
// TEMP), even when it does not exist: a directory that cannot be used is
// refused with its name, never replaced by another.
std::filesystem::path temporary_directory() {
#ifdef _WIN32
  char buf[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buf, buf);
  return n > 0 && n < sizeof buf ? std::filesystem::path(std::string(buf, n)) : std::filesystem::path(".");
#else
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
#endif
}

}  // namespace

bool make_private_directory(const std::string& prefix, std::string& dir, std::string* error) {
  std::filesystem::path tmp = temporary_directory();
#ifdef _WIN32
  // The user's temporary directory is the user's own; CreateDirectory
  // fails on a name that exists, link or not, so each try is exclusive.
  DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06lx", static_cast<unsigned long>(seed & 0xFFFFFF));
    dir = (tmp / (prefix + std::to_string(process_id()) + "-" + suffix)).string();
    if (CreateDirectoryA(dir.c_str(), nullptr)) return true;
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      *error = "cannot make the worker directory " + dir + ": " + windows_error_text(code);
      return false;
    }
  }
  *error = "cannot make the worker directory " + dir + ": every name tried exists";
  return false;
#else
  std::string pattern = (tmp / (prefix + std::to_string(process_id()) + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    *error = "cannot make the worker directory " + pattern + ": " + error_text(errno);
    return false;
  }
  dir = name.data();
  return true;
#endif
}

void remove_stale_directories(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(temporary_directory(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    uint32_t pid = pid_in_name(name, prefix);
    if (pid == 0 || pid == process_id()) continue;
#ifndef _WIN32
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
#else
    if (!fs::is_directory(fs::symlink_status(it->path(), ec))) continue;
#endif
    if (process_alive(pid)) continue;
    std::error_code inner;
    for (fs::directory_iterator f(it->path(), inner), fend; !inner && f != fend; f.increment(inner))
      if (fs::is_regular_file(fs::symlink_status(f->path(), inner))) fs::remove(f->path(), inner);
    fs::remove(it->path(), inner);  // fails, and keeps it, when anything else is in it
  }
}

std::FILE* create_new_file(const std::string& path, bool private_file, std::string* error) {
#ifdef _WIN32
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  (void)private_file;  // a Windows file inherits its directory's access rules
#else
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file ? 0600 : 0666);
#endif
  if (fd < 0) {
    *error = error_text(errno);
    return nullptr;
  }
#ifdef _WIN32
  std::FILE* f = _fdopen(fd, "wb");
#else
  std::FILE* f = fdopen(fd, "wb");
#endif
  if (f == nullptr) {
    *error = error_text(errno);
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
  }
  return f;
}

bool sync_file(const std::string& path) {
#ifdef _WIN32
  int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
  if (fd < 0) return false;
  bool synced = _commit(fd) == 0;
  _close(fd);
#else
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file that cannot be synced
  close(fd);
#endif
  return synced;
}

bool bind_to_parent(const std::string& result_file) {
#ifdef _WIN32
  (void)result_file;  // the parent's job object ends this worker with it
  return true;
#else
  const char* parent = std::getenv(PARENT_VARIABLE);
  if (parent == nullptr) return true;  // started by hand, not by a parent
  std::string dir = std::filesystem::path(result_file).parent_path().string();
  if (result_file.size() >= sizeof bound_file || dir.size() >= sizeof bound_dir) return true;
  std::memcpy(bound_file, result_file.c_str(), result_file.size() + 1);
  std::memcpy(bound_dir, dir.c_str(), dir.size() + 1);
  bound_parent = static_cast<pid_t>(std::strtol(parent, nullptr, 10));
  struct sigaction a = {};
  a.sa_handler = on_parent_gone;
  sigemptyset(&a.sa_mask);
  sigaction(SIGTERM, &a, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that ended before the signal was armed sent none: this
  // worker then has another parent already.
  if (getppid() != bound_parent) {
    unlink(bound_file);
    rmdir(bound_dir);
    return false;
  }
  return true;
#endif
}

void end_process_abruptly() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 9);
#else
  raise(SIGKILL);
#endif
  std::_Exit(9);
}

}  // namespace orvext_host
