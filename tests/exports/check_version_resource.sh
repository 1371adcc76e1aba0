#!/usr/bin/env bash
# Checks the version resource of a Windows binary: what Explorer's
# Properties page shows a user, and what tells two builds apart.
#
#   check_version_resource.sh <windres> <version> <binary> <text>...
#
# The numeric file and product versions must be <version> (major.minor.patch)
# with a 0 build number, the string ones <version>, the product name ORVEXT,
# the copyright the copyright line of the project's LICENSE and the MIT
# licence, and the description must contain every <text> (the width and the
# version code of a library build).  Prints every field that is wrong.
set -euo pipefail

windres=$1 version=$2 binary=$3
shift 3

if [ ! -f "$binary" ]; then
  echo "MISSING: $binary (build it first)"
  exit 1
fi
rc=$("$windres" -i "$binary" -O rc 2>&1) || {
  echo "FAILED: $binary has no readable resources:"
  printf '%s\n' "$rc"
  exit 1
}

# value <name>: the string value of a StringFileInfo entry.
value() {
  printf '%s\n' "$rc" | sed -n "s/^ *VALUE \"$1\", \"\\(.*\\)\"\$/\\1/p"
}
# numeric <FILEVERSION|PRODUCTVERSION>: "a.b.c.d".
numeric() {
  printf '%s\n' "$rc" | sed -n "s/^ *$1 *//p" | tr -d ' ' | tr ',' '.'
}

failed=0
expect() {  # expect <what> <found> <wanted>
  if [ "$2" != "$3" ]; then
    echo "FAILED: $binary: $1 is '$2', expected '$3'"
    failed=1
  fi
}
expect FILEVERSION "$(numeric FILEVERSION)" "$version.0"
expect PRODUCTVERSION "$(numeric PRODUCTVERSION)" "$version.0"
expect FileVersion "$(value FileVersion)" "$version"
expect ProductVersion "$(value ProductVersion)" "$version"
expect ProductName "$(value ProductName)" "ORVEXT"
expect OriginalFilename "$(value OriginalFilename)" "$(basename "$binary")"
copyright=$(grep -m 1 '^Copyright ' "$(dirname "$0")/../../LICENSE")
expect LegalCopyright "$(value LegalCopyright)" "$copyright. Licence: MIT; see LICENSE"
description=$(value FileDescription)
for text in "$@"; do
  case $description in
    *"$text"*) ;;
    *) echo "FAILED: $binary: FileDescription '$description' does not name '$text'"; failed=1 ;;
  esac
done
[ $failed -ne 0 ] || echo "ok: version resource of $binary: $version, $description"
exit $failed
