#!/usr/bin/env bash
# Fails when a client program needs Qt, OpenSSL (libssl, libcrypto) or libcurl.
#   libraries_test.sh <orvanta-rec> <orvanta-rec linked with --no-as-needed> <a program that uses Qt>
# The third program shows that the check sees such a library when it is there.
set -euo pipefail
forbidden='^lib(Qt[0-9]|ssl|crypto|curl)'

. "$(dirname "$0")/../../../support/needed_libraries.sh"

check_needed "$forbidden" needs "$1" "$2"
check_sees "$forbidden" "$3" "uses Qt"
exit $status
