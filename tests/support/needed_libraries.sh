# Sourced by the tests that hold a program to the libraries it may load at
# start. Each check that finds something sets status=1.
#   check_needed PATTERN LABEL PROGRAM...   no program's needed libraries
#                                           (readelf) match the pattern
#   check_sees PATTERN PROGRAM REASON       the control: this program does
#                                           need such a library
status=0

needed() {
  [ -f "$1" ] || { echo "missing: $1 (build it first)"; exit 1; }
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

check_needed() {
  local pattern=$1 label=$2 program libraries found
  shift 2
  for program in "$@"; do
    libraries=$(needed "$program")
    if [ -z "$libraries" ]; then
      echo "$program: readelf lists no needed library"
      status=1
    elif found=$(grep -E "$pattern" <<<"$libraries"); then
      echo "$program $label:"
      echo "$found"
      status=1
    else
      echo "$program: $(tr '\n' ' ' <<<"$libraries")"
    fi
  done
}

check_sees() {
  if ! needed "$2" | grep -qE "$1"; then
    echo "$2 $3, yet the check finds no such library in it"
    status=1
  fi
}
