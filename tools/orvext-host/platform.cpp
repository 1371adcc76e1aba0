#include "platform.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvext_host {

namespace {

std::string executable_path() {
#ifdef _WIN32
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return n == 0 || n >= sizeof buf ? std::string() : std::string(buf, n);
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n <= 0 || static_cast<size_t>(n) >= sizeof buf ? std::string() : std::string(buf, static_cast<size_t>(n));
#endif
}

#ifdef _WIN32
const char* const LIBRARY_FILE = "ORVEXT.dll";
const char* const QUIET = " >NUL 2>&1";
#else
const char* const LIBRARY_FILE = "libORVEXT.so";
const char* const QUIET = " >/dev/null 2>&1";
#endif

int exit_status(int status) {
#ifdef _WIN32
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
#endif
}

}  // namespace

std::string default_library_path(const std::string& width) {
  std::string exe = executable_path();
  size_t cut = exe.find_last_of("/\\");
  if (cut == std::string::npos) return width + "/" + LIBRARY_FILE;
  char sep = exe[cut];
  return exe.substr(0, cut + 1) + width + sep + LIBRARY_FILE;
}

bool gnuplot_available() { return exit_status(std::system((std::string("gnuplot --version") + QUIET).c_str())) == 0; }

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

}  // namespace orvext_host
