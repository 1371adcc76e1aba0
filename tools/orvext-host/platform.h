// What differs between the Linux and the Windows program.
#ifndef ORVEXT_HOST_PLATFORM_H
#define ORVEXT_HOST_PLATFORM_H

#include <string>

namespace orvext_host {

// Whether a gnuplot program can be started.
bool gnuplot_available();

// Feeds the script to gnuplot; returns gnuplot's exit status (0: drawn).
int run_gnuplot(const std::string& script);

}  // namespace orvext_host

#endif
