// The portable half of starting programs: command-line quoting, program
// look-up, the error text of a failed run and the Yes/No answers of the
// console stand-in. Kept here, out of the platform files, so that tests reach
// every rule on any host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace nivra {

// One argument of a Windows command line, quoted so that CommandLineToArgvW
// gives it back unchanged.
std::string quoteArgument(std::string_view argument);
// The program followed by its arguments, each quoted.
std::string commandLine(std::string_view program, const std::vector<std::string>& arguments);

struct ProgramSearch {
  std::string path;     // the PATH variable
  std::string pathext;  // the PATHEXT variable, may be empty
  char listSeparator;   // ';' on Windows, ':' elsewhere
  std::function<bool(const std::string&)> isFile;
};

// A program named with a folder is used as given. A bare name is looked for
// in each absolute folder of PATH, as given and then with each extension of
// PATHEXT; never in the current folder.
std::optional<std::string> findProgram(const std::string& program, const ProgramSearch& search);

// "program: output: cause", the output trimmed of surrounding white space.
Error runFailure(std::string_view program, std::string_view output, std::string_view cause);

// The stand-in's reading of a typed answer to a Yes/No box: no line at all
// (end of input) is 0, a yes in Spanish or English is IDYES, anything else IDNO.
int yesNoAnswer(const std::optional<std::string>& line);

std::string trimSpace(std::string_view text);

}  // namespace nivra
