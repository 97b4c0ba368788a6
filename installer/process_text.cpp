/*
 * Holds the text rules for running programs and reading answers, without calling the system
 * itself. findProgram takes its search lists, separator and file test from the caller, so the same
 * search serves both platforms. commandLine joins arguments quoted by quoteArgument into one
 * string, and runFailure and yesNoAnswer shape what comes back.
 */
#include "process_text.h"

#include "json_text.h"
#include "platform.h"

namespace nivra {

std::string quoteArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  const bool enclose = argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a double quote, where they double.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote the trailing backslashes would escape it.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

std::string commandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = quoteArgument(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quoteArgument(argument);
  }
  return line;
}

namespace {

// Empty parts are kept, so "a;;b" gives three and "" gives one; callers filter them.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// "C:\x" passes, but "C:x" does not, as it depends on the drive's current folder.
bool isAbsolute(std::string_view dir) {
  if (!dir.empty() && (dir[0] == '/' || dir[0] == '\\')) return true;
  return dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
}

}  // namespace

std::optional<std::string> findProgram(const std::string& program, const ProgramSearch& search) {
  // A name with a folder or drive is returned unchecked; a missing file then shows up when it is
  // started.
  if (program.find_first_of("/\\") != std::string::npos || (program.size() >= 2 && program[1] == ':')) {
    return program;
  }
  // The bare name is tried first, then each extension in PATHEXT order. All are tried in one
  // folder before the next, so an earlier folder wins.
  std::vector<std::string> extensions{""};
  if (!search.pathext.empty()) {
    for (const std::string& ext : split(search.pathext, ';')) {
      if (!ext.empty()) extensions.push_back(ext);
    }
  }
  for (const std::string& dir : split(search.path, search.listSeparator)) {
    // An empty or relative entry would mean the current folder.
    if (!isAbsolute(dir)) continue;
    for (const std::string& ext : extensions) {
      const std::string candidate = joinPath(dir, program + ext);
      if (search.isFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::string trimSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  // For "  ab " first is 2 and last is 3, giving two characters.
  return std::string(text.substr(first, last - first + 1));
}

Error runFailure(std::string_view program, std::string_view output, std::string_view cause) {
  return Error(std::string(program) + ": " + trimSpace(output) + ": " + std::string(cause));
}

int yesNoAnswer(const std::optional<std::string>& line) {
  // No input gives 0, distinct from both Yes and No; any unrecognised line, even an empty one, is
  // No.
  if (!line) return 0;
  const std::string answer = asciiLower(trimSpace(*line));
  for (const char* yes : {"s", "si", "s\xC3\xAD", "y", "yes"}) {
    if (answer == yes) return kIdYes;
  }
  // "SÍ" in capitals lower-cases by ASCII rules to "s" + "Í".
  if (answer == "s\xC3\x8D") return kIdYes;
  return kIdNo;
}

}  // namespace nivra
