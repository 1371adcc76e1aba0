#include "platform.h"

#include <cstdio>
#include <cstdlib>

#include <string>

#ifndef _WIN32
#include <sys/wait.h>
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

}  // namespace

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
