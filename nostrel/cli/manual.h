// What the commands of orvanta-rec mean, in words for people: the one-line
// summaries shown by the per-command help, the bash completion and the
// manual page. All three are made from the command table, so a command added
// there is documented and completed without a second list to keep.
#pragma once

#include <string>

#include "nostrel/cli/grammar.h"

namespace nostrel::cli {

// One line on what a command does; empty for a command without one.
std::string command_summary(const Words& words);

// One line on what an option means (the common ones too); empty when unknown.
std::string option_summary(const std::string& flag);

// The bash completion script of orvanta-rec: the command words of the public
// table, then each command's options; file names after "--input" and "--output".
std::string bash_completion();

// The manual page orvanta-rec(1) in roff.
std::string manual_page(const std::string& version);

}  // namespace nostrel::cli
