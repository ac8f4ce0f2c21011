#pragma once

// The shell completion of toviktool-cli, written from the command table (CommandSet.h): every
// command, option and argument of the table completes, with no script to keep in step.
//
//   toviktool-cli --completion bash|zsh|fish
//
// What a value completes to follows from the argument: a FILE (FILE.html, STATE_FILE) the
// file names, a DIR the folders, --device the names that "devices" lists at the time of
// the Tab (with the --simulate, --device-dir and --aspi-name already typed), --fault the
// fault kinds of the virtual scanner, and the arguments that take one of a few words (the
// counter and parameter names, stages, modes, ...) those words.

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

class CommandSet;

// What the words after "--completion" ask for: the script on `out` and exit status 0, or a
// message on `error` and exit status 2 (no shell, or one the program knows none for).
int WriteCompletionScript(const CommandSet& table, const std::vector<std::string>& words, std::ostream& out,
                          std::ostream& error);

} // namespace cli
