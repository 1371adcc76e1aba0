// What differs between the Linux and the Windows program.
#ifndef ORVEXT_HOST_PLATFORM_H
#define ORVEXT_HOST_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvext_host {

// Whether a gnuplot program can be started.
bool gnuplot_available();

// Feeds the script to gnuplot; returns gnuplot's exit status (0: drawn,
// -1: it could not be started) and sets `said` to what gnuplot wrote on its
// standard output and error, which the caller shows as the cause.
int run_gnuplot(const std::string& script, std::string& said);

// The running program's own file, for starting copies of it as workers.
std::string own_program_path();

// The processors this process may run on (at least 1).
int usable_cores();

// This process's id, for names of temporary files.
uint32_t process_id();

// Whether standard error is a terminal (a progress line is shown only there).
bool stderr_is_terminal();

// Writes `text` to standard error in one write where the system allows:
// the workers of a run share the parent's standard error, and a message
// written piece by piece (std::cerr writes at every <<) would be
// interleaved with another worker's.  A pipe takes up to 4,096 bytes whole.
void say_on_standard_error(const std::string& text);

// Makes standard output write bytes as they are given: on Windows it would
// otherwise turn every line end into CR LF, and a file written to "-"
// would differ from the same file written by name.  Nothing elsewhere.
void standard_output_binary();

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

// Ends a started child and waits for it: asked to end first (SIGTERM), made
// to when it has not within a second (SIGKILL).  On Windows it is ended at
// once.
void stop_process(ChildProcess& child);

// Whether the process `pid` still runs (true also when it cannot be told:
// another user's process, say).
bool process_alive(uint32_t pid);

// The text of a system error number (errno), as strerror words it.
std::string error_text(int error);

// --- Stop signals ---------------------------------------------------------
// While they are held, the signals that stop a program from outside
// (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break and the console
// closing) do not end this process: stop_signal() names the first that
// came (0: none), and the holder removes what it made and calls
// end_by_signal, so that the process ends with the status that signal
// gives.  A signal this process was started ignoring (nohup, a background
// job of a script) stays ignored.
void hold_stop_signals();
void release_stop_signals();  // a signal that came meanwhile ends the process now
int stop_signal();
[[noreturn]] void end_by_signal(int signal);

// --- The workers' directory and files ------------------------------------
// A directory of this user's alone (mode 0700, made exclusively, as mkdtemp
// makes one) in the temporary directory, named `prefix`PID-XXXXXX.  Returns
// false with the path tried and the reason in *error.
bool make_private_directory(const std::string& prefix, std::string& dir, std::string* error);

// Removes the directories `prefix`PID-* in the temporary directory that
// belong to this user and whose process PID no longer runs: what a parent
// killed at once (SIGKILL, a power cut, a Windows job closed) left.  Only
// their plain files are removed with them; anything else keeps them.
void remove_stale_directories(const std::string& prefix);

// Creates `path`, which must not exist yet (not even as a link), for
// writing; `private_file`: readable by this user alone (0600), else as the
// umask allows.  Returns null with the reason in *error.
std::FILE* create_new_file(const std::string& path, bool private_file, std::string* error);

// Flushes the file `path` through to the disk (fsync), so that a rename
// after it never shows a file whose bytes a power cut lost.
bool sync_file(const std::string& path);

// A worker binds its life to its parent's: when the parent ends, however
// it ends, the worker removes its own `result_file` and, once empty, the
// directory holding it, and ends.  On Linux the parent-death signal does
// this; on Windows the parent's job object ends the workers when the
// parent ends (their directory is then removed by a later run,
// remove_stale_directories).  Returns false when the parent has already
// gone (the worker then makes nothing).
bool bind_to_parent(const std::string& result_file);

}  // namespace orvext_host

#endif
