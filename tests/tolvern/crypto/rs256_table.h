// One table of cryptographic cases for every back end of tolvern/crypto.h:
// SHA-256 digests, and RS256 signatures of tokens minted by the test
// identity provider's signers, good ones and spoilt ones. The Linux test runs
// it through OpenSSL, the Wine test writes it to a file for the CNG program.
//
//   {"sha256": [[input hex, digest hex], ...],
//    "rs256": [{"what", "n", "e", "data", "signature" (all hex), "valid"}, ...]}
#pragma once

#include "tolvern/json_format.h"

namespace testing_crypto {

tolvern::Json crypto_table();

}  // namespace testing_crypto
