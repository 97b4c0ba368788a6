/*
 * Checks the text rules around starting programs: quoting arguments, finding a program, wording a
 * failure, reading a yes or no answer and joining paths. No process is started and no disk is
 * read. Quoting is proven by a round trip, in which commandLineToArgv splits what quoteArgument or
 * commandLine built and the result must equal the input. The other tests run tables or lists of
 * inputs against fixed results.
 */
#include <gtest/gtest.h>

#include "platform.h"
#include "process_text.h"

namespace nivra {
namespace {

// The documented rules of CommandLineToArgvW for the arguments after the
// program: 2n backslashes and a quote give n backslashes and toggle quoting,
// 2n+1 give n and a literal quote, other backslashes are literal, blanks and
// tabs outside quotes separate.
std::vector<std::string> commandLineToArgv(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    // Quotes may open and close in the middle of an argument, so a" "b is one argument. Only a
    // blank or tab outside quotes ends it.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Three backslashes and a quote give one backslash here, and the odd one left over makes
        // the quote literal below.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // This step and the shared one below skip both quotes, while quoted stays true.
          arg += '"';  // "" inside quotes
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // An argument is pushed even when empty, which is how "" survives as an argument of its own.
    args.push_back(arg);
  }
  return args;
}

TEST(QuoteArgument, CommandLineToArgvGivesEveryArgumentBack) {
  const std::vector<std::string> hostile = {
      "",
      "plain",
      "with blank",
      "with\ttab",
      "say \"hi\"",
      "\"",
      "\\",
      "C:\\Users\\jugador uno\\",
      "C:\\trailing\\",
      "back\\\\\"slash",
      "\\\\server\\share\\",
      "a\\\\",
      "ends with quote\"",
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NIVRAMinecraftUpdater",
      "\"C:\\Users\\O'Brien\\AppData\\Local\\NIVRA\\MinecraftUpdater\\Desinstalar-NIVRA-Minecraft.exe\" -uninstall",
      "Start-Sleep -Seconds 3; Remove-Item -LiteralPath 'C:\\x''y' -Force",
      "jos\xC3\xA9 \xC3\xB1",
  };
  for (const std::string& argument : hostile) {
    SCOPED_TRACE(argument);
    // The parser treats the first word like any other, so a plain prog takes index 0 and the
    // argument under test lands at index 1.
    const std::string line = "prog " + quoteArgument(argument);
    const auto parsed = commandLineToArgv(line);
    // A wrong count means the argument was split or lost, and it would make the index below
    // invalid.
    ASSERT_EQ(parsed.size(), 2u) << line;
    EXPECT_EQ(parsed[1], argument) << line;
  }
  // With all arguments on one line, a quote left open in one of them would swallow its neighbours.
  const auto all = commandLineToArgv(commandLine("reg.exe", hostile));
  ASSERT_EQ(all.size(), hostile.size() + 1);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.end()), hostile);
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(quoteArgument(""), "\"\"");
  EXPECT_EQ(quoteArgument("-NoProfile"), "-NoProfile");
  // The final backslash is doubled because a single one would turn the closing quote into a
  // literal quote.
  EXPECT_EQ(quoteArgument("C:\\a b\\"), "\"C:\\a b\\\\\"");
  // Without a blank the argument needs no surrounding quotes, only the escape before its own
  // quote.
  EXPECT_EQ(quoteArgument("a\"b"), "a\\\"b");
}

TEST(FindProgram, LooksInAbsolutePathFoldersWithPathext) {
  // The relative entry is listed on purpose: a search that accepted relative folders would find it
  // and fail the cases below.
  const std::set<std::string> files = {
      "/bin/tools/reg.exe", "/win/powershell.exe", "/win/WSCRIPT.COM", "/win/pwsh.EXE", "relative/reg.exe", "/other/reg.exe",
  };
  const auto isFile = [&](const std::string& p) { return files.count(p) != 0; };
  struct Case {
    const char* program;
    const char* path;
    const char* pathext;
    std::optional<std::string> found;
  };
  // For pwsh the .COM name is not in the set, so .EXE is the match. With an empty pathext,
  // powershell finds nothing although powershell.exe is there. The /given path is not in the set
  // either, yet it comes back unchanged.
  const Case cases[] = {
      {"reg.exe", "/bin/tools:/other", "", "/bin/tools/reg.exe"},
      {"reg.exe", "relative:/other", "", "/other/reg.exe"},  // never a folder relative to the current one
      {"reg.exe", ":.:relative", "", std::nullopt},
      {"pwsh", "/win", ".COM;.EXE", "/win/pwsh.EXE"},
      {"powershell.exe", "/win", ".COM;.EXE", "/win/powershell.exe"},
      {"WSCRIPT", "/win", ".COM;.EXE", "/win/WSCRIPT.COM"},
      {"powershell", "/win", "", std::nullopt},
      {"/given/wscript.exe", "/win", ".EXE", "/given/wscript.exe"},  // with a folder: used as given
      {"System32\\wscript.exe", "/win", "", "System32\\wscript.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " in " + c.path);
    EXPECT_EQ(findProgram(c.program, {c.path, c.pathext, ':', isFile}), c.found);
  }
}

TEST(RunFailure, NamesProgramTrimmedOutputAndCause) {
  // Empty output keeps its place between the separators, hence the two colons.
  EXPECT_EQ(runFailure("reg.exe", "", "exit status 1").text(), "reg.exe: : exit status 1");
  EXPECT_EQ(runFailure("powershell.exe", "\r\n  Acceso denegado.\r\n", "exit status 1").text(),
            "powershell.exe: Acceso denegado.: exit status 1");
}

TEST(YesNoAnswer, ReadsSpanishAndEnglishYes) {
  // The accented capital is two bytes in UTF-8, so lowering ASCII letters alone would not match
  // it. Surrounding blanks and a trailing carriage return are ignored.
  for (const char* yes : {"s", "si", "sí", "SÍ", " Si ", "y", "YES", "yes\r"}) {
    SCOPED_TRACE(yes);
    EXPECT_EQ(yesNoAnswer(std::string(yes)), kIdYes);
  }
  // An empty answer counts as no, and the whole word must match: sii and s i are not yes.
  for (const char* no : {"", "n", "no", "sii", "ok", "s i"}) {
    SCOPED_TRACE(no);
    EXPECT_EQ(yesNoAnswer(std::string(no)), kIdNo);
  }
  // No answer at all gives 0, unlike the empty answer above.
  EXPECT_EQ(yesNoAnswer(std::nullopt), 0);
}

TEST(CleanJoin, JoinsAndNormalisesWithTheHostSeparator) {
  // Expected paths are built from the host's separator, so the table does not depend on which one
  // it is.
  const std::string s(1, kPathSeparator);
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string joined;
  };
  // Both slash kinds separate on input. In /home//j/./x/../ the empty and dot parts vanish and x
  // is cancelled by the two dots, leaving /home/j. At the root two dots have nothing to cancel,
  // and an empty first part adds no leading separator.
  const Case cases[] = {
      {{"/home/j/.local", "NIVRA", "MinecraftUpdater"}, s + "home" + s + "j" + s + ".local" + s + "NIVRA" + s + "MinecraftUpdater"},
      {{"/home/j/", "NIVRA"}, s + "home" + s + "j" + s + "NIVRA"},
      {{"/home//j/./x/../", "NIVRA"}, s + "home" + s + "j" + s + "NIVRA"},
      {{"C:\\Users\\jugador\\AppData\\Local\\", "NIVRA"}, "C:" + s + "Users" + s + "jugador" + s + "AppData" + s + "Local" + s + "NIVRA"},
      {{"", "System32", "wscript.exe"}, "System32" + s + "wscript.exe"},
      {{"/..", "x"}, s + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(cleanJoin(c.parts), c.joined);
  }
}

}  // namespace
}  // namespace nivra
