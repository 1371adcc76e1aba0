#!/usr/bin/env bash
# Lists every function of a built (optimised) module that executes an x87
# instruction and compares the list with the functions allowed to: the
# switch between the host's floating-point state and the library's (the
# entry points, the message path that hands the callback the host's state,
# and the switch's own routines, and the message formatting they are
# inlined into at -O3).  Any other function with an x87 instruction could
# change the host's x87 flags behind the entry points' back.
#
# In a Windows DLL the names carry the platform's leading underscore (and
# the exports their "@bytes"), which are taken off; the DLL also holds the
# parts of the C runtime it is linked with, whose routines that format reals
# (gdtoa, pformat) use the x87 and which no message of the library calls
# (their formats are integers and texts), and its thread start routine's
# fninit: only the library's own functions, its C++ names and the exports,
# are checked there.
#
#   check_x87.sh <objdump> <module.so or .dll>...
set -euo pipefail
objdump=$1
shift

allowed='_Z12report_errorPK9VectorArgPKc
_Z23report_final_subscriptsPK9VectorArgPKciiii
_Z12send_messagePKc
_ZN6fp_env16restore_host_x87EPK9HostFpEnv
_ZN12_GLOBAL__N_113put_x87_flagsEt
_ZN6fp_env21switch_to_library_envEP9HostFpEnv
funcversion_info
orvane_external
set_gv
simulation_setup
simulation_shutdown
user_definition
version_info'

status=0
for module in "$@"; do
  pe=0
  case "$module" in *.dll) pe=1 ;; esac
  found=$("$objdump" -d --no-show-raw-insn "$module" | awk -v pe=$pe -v exports="$(echo "$allowed" | grep -v '^_')" '
    BEGIN { split(exports, e, "\n"); for (i in e) export[e[i]] = 1 }
    /^[0-9a-f]+ <.*>:$/ {
      fn = substr($2, 2, length($2) - 3)
      if (pe) { sub(/^_/, "", fn); sub(/@[0-9]+$/, "", fn); own = fn ~ /^_Z/ || fn in export } else own = 1
    }
    own && /^ *[0-9a-f]+:\t(f[a-z0-9]+|wait)( |$)/ { print fn }' | sort -u)
  extra=$(comm -23 <(echo "$found") <(echo "$allowed" | sort -u))
  if [ -n "$extra" ]; then
    echo "$module: x87 instructions in functions outside the floating-point switch:"
    echo "$extra"
    status=1
  fi
done
exit $status
