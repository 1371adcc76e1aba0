// What differs between the Linux and the Windows program.
#ifndef ORVEXT_HOST_PLATFORM_H
#define ORVEXT_HOST_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvext_host {

// Whether a gnuplot program can be started.
bool gnuplot_available();

// Feeds the script to gnuplot; returns gnuplot's exit status (0: drawn).
int run_gnuplot(const std::string& script);

// The running program's own file, for starting copies of it as workers.
std::string own_program_path();

// The processors this process may run on (at least 1).
int usable_cores();

// This process's id, for names of temporary files.
uint32_t process_id();

// Whether standard error is a terminal (a progress line is shown only there).
bool stderr_is_terminal();

void sleep_milliseconds(int ms);

// A started child process.
struct ChildProcess {
  intptr_t id = 0;      // the process id (Linux) or process handle (Windows)
  bool running = false;  // started and not yet seen to end
};

// Starts `program` with `arguments`, sharing this process's standard
// streams; returns false and sets *error when it cannot be started.
bool start_process(const std::string& program, const std::vector<std::string>& arguments, ChildProcess& child,
                   std::string* error);

// Whether the child has ended; if so, `status` describes how: "" for a
// normal end with exit status 0, else "exit status 3" or "ended by signal 9".
bool child_ended(ChildProcess& child, std::string& status);

// Ends this process at once, as a crash would: no destructors, no flushing.
[[noreturn]] void end_process_abruptly();

}  // namespace orvext_host

#endif
