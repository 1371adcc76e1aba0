#!/usr/bin/env bash
# Compares the export (and, for DLLs, import) tables of built modules with
# the table a host relies on, and prints a diff of every difference.
#
#   check_exports.sh elf <nm> <module.so>...
#   check_exports.sh pe <objdump> <module.dll>...
#
# ELF: the defined dynamic symbols must be exactly the seven entry points,
# as code.  PE: the export table must hold exactly the seven entry points
# at their ordinals (nothing at 2, nothing else), under plain names, and the
# import table may name only the C runtime (msvcrt.dll) and KERNEL32.dll.
set -euo pipefail

kind=$1 tool=$2
shift 2

expected_elf='T funcversion_info
T orvane_external
T set_gv
T simulation_setup
T simulation_shutdown
T user_definition
T version_info'

expected_pe='1 orvane_external
3 user_definition
4 version_info
5 simulation_setup
6 simulation_shutdown
7 set_gv
8 funcversion_info'

allowed_imports='kernel32.dll msvcrt.dll'

# One line per exported address: "<ordinal> <name>", "(no name)" for an
# ordinal without a name, " (forwarded)" for a forwarder, and names whose
# ordinal has no address as "<ordinal> <name> (no address)".
pe_exports() {
  "$tool" -p "$1" | awk '
    /^Ordinal Base/ { base = $NF + 0 }
    /^Export Address Table -- / { section = "eat"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
    /^[^ \t]/ { section = "" }
    section == "eat" && /\+base\[/ {
      s = $0; sub(/.*\+base\[ */, "", s); ord = s + 0
      addr[ord] = 1
      if ($0 ~ /Forwarder/) fwd[ord] = 1
      next
    }
    section == "names" && /^[ \t]*\[/ {
      line = $0
      if (line ~ /\+base\[/) { s = line; sub(/.*\+base\[ */, "", s); ord = s + 0 }
      else { s = line; sub(/^[ \t]*\[ */, "", s); ord = (s + 0) + base }
      n = split(line, f, /[ \t]+/); name[ord] = f[n]
      next
    }
    END {
      for (o in addr) printf "%d %s%s\n", o, (o in name) ? name[o] : "(no name)", (o in fwd) ? " (forwarded)" : ""
      for (o in name) if (!(o in addr)) printf "%d %s (no address)\n", o, name[o]
    }' | sort -n
}

pe_imports() {
  "$tool" -p "$1" | sed -n 's/^[ \t]*DLL Name: *//p'
}

failed=0
for module in "$@"; do
  if [ ! -f "$module" ]; then
    echo "MISSING: $module (build it first)"
    failed=1
    continue
  fi
  case $kind in
    elf)
      actual=$("$tool" -D --defined-only "$module" | awk 'NF == 3 { print $2, $3 }' | sort -k2)
      expected=$expected_elf
      ;;
    pe)
      actual=$(pe_exports "$module")
      expected=$expected_pe
      ;;
    *)
      echo "unknown module kind $kind" >&2
      exit 2
      ;;
  esac
  if [ "$actual" != "$expected" ]; then
    echo "FAILED: export table of $module differs from the host's table (- wanted, + found):"
    diff -u --label wanted --label found <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | tail -n +3 || true
    failed=1
  else
    echo "ok: export table of $module"
  fi
  if [ "$kind" = pe ]; then
    bad=""
    imports=$(pe_imports "$module")
    for dll in $imports; do
      lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
      case " $allowed_imports " in
        *" $lower "*) ;;
        *) bad="$bad $dll" ;;
      esac
    done
    if [ -n "$bad" ]; then
      echo "FAILED: $module imports from modules a host does not provide:$bad"
      echo "  allowed: msvcrt.dll KERNEL32.dll; found: $(echo $imports)"
      failed=1
    else
      echo "ok: imports of $module: $(echo $imports)"
    fi
  fi
done
exit $failed
