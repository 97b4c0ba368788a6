// nivra-pack: the build's release tool. See the README for how a release is made.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <exception>
#include <string>
#include <vector>

#include "../../installer/json_text.h"
#include "demo.h"
#include "modpack.h"
#include "mrpack.h"
#include "release.h"
#include "signing.h"
#include "site_check.h"
#include "site_rules.h"

namespace {

// The number of words shown for each command must match the count that run checks.
constexpr const char* kUsage =
    "uso:\n"
    "  nivra-pack release  CARPETA_FUENTE CARPETA_RECURSOS VERSION CARPETA_SALIDA [--trust UPDATE_KEY] [--site SITIO_HTTPS]\n"
    "  nivra-pack archive  CARPETA_RELEASE VERSION SALIDA.zip\n"
    "  nivra-pack bootstrap INICIADOR.ps1 SITIO_HTTPS SALIDA.ps1 [--trust UPDATE_KEY]\n"
    "  nivra-pack manifest VERSION RELEASE.zip INICIADOR.ps1 SALIDA.json\n"
    "  nivra-pack embed    MANIFIESTO.json RELEASE.zip INICIADOR.ps1 ICONO.ico SALIDA.cpp\n"
    "  nivra-pack site     VERSION RELEASE.zip INICIADOR.ps1 CARPETA_SITIO [--key CLAVE.pem] [--published AAAA-MM-DDTHH:MM:SSZ]\n"
    "  nivra-pack modpack  PACK.json CARPETA_JAR CARPETA_SITIO [--key CLAVE.pem] [--published AAAA-MM-DDTHH:MM:SSZ]\n"
    "  nivra-pack import-mrpack PACK.mrpack CARPETA_SITIO [--site https://SERVIDOR[:PUERTO]] [--cache CARPETA]\n"
    "                      [--rehost] [--key CLAVE.pem] [--published AAAA-MM-DDTHH:MM:SSZ]\n"
    "  nivra-pack export-mrpack CARPETA_SITIO SALIDA.mrpack [--site https://SERVIDOR[:PUERTO]]\n"
    "  nivra-pack keygen   CARPETA\n"
    "  nivra-pack sign     CLAVE.pem CARPETA_SITIO\n"
    "  nivra-pack verify-site CARPETA_SITIO|https://SITIO [--key CLAVES.pem] [--not-before AAAA-MM-DDTHH:MM:SSZ]\n"
    "                      [--site https://SERVIDOR[:PUERTO]] [--online]\n"
    "  nivra-pack demo     CARPETA\n";

// argv[0], set by main before run; the searches for UPDATE_SITE and for PowerShell start from it.
std::string toolPath;

// Options that take no value. parseArguments stores "1" for them, so a non-empty option() means
// that the switch was given.
constexpr std::string_view kSwitches[] = {"rehost", "online"};

// The arguments of one command: its words, and the --name VALUE options
// that it allows.
struct Arguments {
  // The words after the command name, in order; options may stand anywhere between them.
  std::vector<std::string> words;
  std::map<std::string, std::string> options;

  // Empty both for an option that was not given and for one given an empty value, so callers treat
  // the two alike.
  std::string option(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
  }
};

// Splits a, whose first element is the command itself, into words and options. Nothing comes back
// for an option outside allowed, a repeated one, one without its value, or a word count other than
// words; run then prints the usage. For "site 1.0 r.zip --key k.pem i.ps1 out" the words are 1.0,
// r.zip, i.ps1 and out, and key is k.pem.
std::optional<Arguments> parseArguments(const std::vector<std::string>& a, std::size_t words,
                                        std::initializer_list<std::string_view> allowed) {
  Arguments out;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (!a[i].starts_with("--")) {
      out.words.push_back(a[i]);
      continue;
    }
    const std::string name = a[i].substr(2);
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end() || out.options.contains(name)) {
      return std::nullopt;
    }
    // A switch stands alone; every other option takes the next word.
    if (std::find(std::begin(kSwitches), std::end(kSwitches), name) != std::end(kSwitches)) {
      out.options.emplace(name, "1");
      continue;
    }
    if (i + 1 == a.size()) return std::nullopt;
    // The value is taken as it is, even if it begins with "--"; the extra step of i keeps it from
    // being read again as a word or an option.
    out.options[name] = a[i + 1];
    ++i;
  }
  if (out.words.size() != words) return std::nullopt;
  return out;
}

// The trusted keys of an explicit file, else the UPDATE_KEY beside the
// UPDATE_SITE of the tree the tool was built in, or of the working folder.
std::pair<std::string, std::vector<nivra::pack::TrustedKey>> trustedKeys(const std::string& chosen) {
  namespace fs = std::filesystem;
  if (!chosen.empty()) return {chosen, nivra::pack::readTrustedKeys(nivra::pack::readFileBytes(chosen), chosen)};
  // With an error code these calls give an empty path on failure instead of throwing, and an empty
  // path skips the search loop.
  std::error_code ignored;
  // Climbs from the tool's folder first, then from the working folder: /w/build/nivra-pack looks
  // in /w/build, /w and /. The nearest folder with an UPDATE_SITE decides, and only the UPDATE_KEY
  // beside that one is read.
  for (fs::path dir : {fs::weakly_canonical(toolPath, ignored).parent_path(), fs::current_path(ignored)}) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      if (fs::is_regular_file(dir / "UPDATE_SITE")) {
        const std::string file = (dir / "UPDATE_KEY").string();
        return {file, nivra::pack::readTrustedKeyFile(file)};
      }
      // The root is its own parent, so without this the loop would not end.
      if (dir == dir.parent_path()) break;
    }
  }
  return {"", {}};
}

// The first line of the UPDATE_SITE of the tree the tool was built in, or of
// the working folder: where the build's clients look for their site.
std::string defaultSite() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The same search as in trustedKeys; keep the two alike, so that the site and the keys come from
  // the same tree.
  for (fs::path dir : {fs::weakly_canonical(toolPath, ignored).parent_path(), fs::current_path(ignored)}) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      if (fs::is_regular_file(dir / "UPDATE_SITE")) {
        std::string text = nivra::pack::readFileBytes((dir / "UPDATE_SITE").string());
        // Cuts at a CR or LF, so Windows line ends leave no stray character; with neither, npos
        // keeps the whole text.
        text = text.substr(0, text.find_first_of("\r\n"));
        return text;
      }
      if (dir == dir.parent_path()) break;
    }
  }
  return {};
}

// --site wins over UPDATE_SITE, and the result is empty when there is neither.
std::string siteOption(const Arguments& arguments) {
  const std::string given = arguments.option("site");
  return given.empty() ? defaultSite() : given;
}

// The `published` of what a command publishes: the operator's, else now,
// the moment of signing. Every command that writes one takes it from here.
std::string publishedOption(const Arguments& arguments) {
  // Serves both as the default and as the moment a given value is checked against.
  const std::string now = nivra::pack::publishedNow();
  const std::string given = arguments.option("published");
  if (given.empty()) return now;
  nivra::pack::requirePublishedNotAhead("--published", given, now);
  return given;
}

// Gives the text of the PEM file, not its path. It is empty without --key, and writeModpack then
// writes no signature.
std::string keyOption(const Arguments& arguments) {
  const std::string file = arguments.option("key");
  return file.empty() ? std::string() : nivra::pack::readFileBytes(file);
}

// Gathers the options of verify-site, runs the check and prints its report. The result is 0 only
// without findings; a bad option throws, which main turns into exit code 1.
int verify(const Arguments& arguments) {
  using namespace nivra::pack;
  const std::string& address = arguments.words[0];
  auto site = openSite(address);
  SiteCheckOptions options;
  options.pwsh = findPwsh(toolPath);
  std::string keyFile;
  // keyFile only serves the summary line, where it names the source of the keys.
  std::tie(keyFile, options.trustedKeys) = trustedKeys(arguments.option("key"));
  options.notBefore = arguments.option("not-before");
  if (!options.notBefore.empty() && !validPublished(options.notBefore)) {
    throw std::runtime_error("--not-before no valido: " + options.notBefore);
  }
  options.now = publishedNow();
  options.online = !arguments.option("online").empty();
  // A site read over HTTPS is where it is published; a folder is where
  // --site, else the build's UPDATE_SITE, says.
  const bool web = nivra::asciiLower(address.substr(0, 8)) == "https://";
  const std::string published = web ? address : siteOption(arguments);
  // An address that gives no host is an error only if --site was given; one from UPDATE_SITE
  // leaves options.site at its default and the check goes on.
  if (const auto host = siteHostOf(published)) {
    options.site = *host;
  } else if (!arguments.option("site").empty()) {
    throw std::runtime_error("--site debe ser https://SERVIDOR[:PUERTO]: " + published);
  }
  const SiteReport report = verifySite(*site, options);
  for (const std::string& note : report.notes) std::printf("AVISO: %s\n", note.c_str());
  for (const std::string& finding : report.findings) std::printf("ERROR: %s\n", finding.c_str());
  std::printf("%s: %d archivos leidos, %zu hallazgos%s%s\n", address.c_str(), report.filesChecked,
              report.findings.size(), options.pwsh.empty() ? "" : ", sintaxis comprobada con PowerShell",
              options.trustedKeys.empty()
                  ? ""
                  : (", firmas comprobadas con " + std::to_string(options.trustedKeys.size()) + " clave(s) de " + keyFile)
                        .c_str());
  // Notes are printed but do not change the exit code.
  return report.findings.empty() ? 0 : 1;
}

// A script with the trusted keys of the file written in.
std::string trusting(const std::string& script, const std::string& keyFile) {
  // Without a key file the script passes through unchanged, so bootstrap can call this with or
  // without --trust.
  if (keyFile.empty()) return script;
  return nivra::pack::withTrustedKeys(script, nivra::pack::readTrustedKeyFile(keyFile));
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Carries out one command and returns the exit code. Commands with options go through
// parseArguments; the fixed ones test a.size(), which counts the command name too, so archive with
// its 3 words needs 4. A wrong count there falls through to the last branch and prints the usage.
// Failures of the work itself leave as exceptions.
int run(const std::vector<std::string>& a) {
  using namespace nivra::pack;
  const std::string command = a.empty() ? "" : a[0];
  if (command == "release") {
    const auto args = parseArguments(a, 4, {"trust", "site"});
    if (!args) return usage();
    const auto& w = args->words;
    writeReleaseFolder(w[0], w[1], w[2], w[3], args->option("site"));
    const std::string main = w[3] + "/NIVRA-Updater.ps1";
    // Has to follow writeReleaseFolder, because it reads the main script back from the output
    // folder and stores it again with the keys written in.
    if (!args->option("trust").empty()) writeFileBytes(main, trusting(readFileBytes(main), args->option("trust")));
  } else if (command == "archive" && a.size() == 4) {
    writeFileBytes(a[3], buildReleaseArchive(a[1], a[2]));
  } else if (command == "bootstrap") {
    const auto args = parseArguments(a, 3, {"trust"});
    if (!args) return usage();
    const auto& w = args->words;
    // The site goes in first and the keys into that result; the output is written only once both
    // steps have worked.
    writeFileBytes(w[2], trusting(withDefaultRepository(readFileBytes(w[0]), w[1]), args->option("trust")));
  } else if (command == "manifest" && a.size() == 5) {
    writeFileBytes(a[4], bundleManifest(a[1], readFileBytes(a[2]), readFileBytes(a[3])));
  } else if (command == "embed" && a.size() == 6) {
    writeFileBytes(a[5], payloadSource(readFileBytes(a[1]), readFileBytes(a[2]), readFileBytes(a[3]),
                                       readFileBytes(a[4])));
  } else if (command == "site") {
    const auto args = parseArguments(a, 4, {"key", "published"});
    if (!args) return usage();
    const auto& w = args->words;
    // The inputs are read before writeSite starts, so a read that throws stops the command before
    // the site is touched.
    writeSite(w[3], w[0], readFileBytes(w[1]), readFileBytes(w[2]), publishedOption(*args), keyOption(*args));
  } else if (command == "modpack") {
    const auto args = parseArguments(a, 3, {"key", "published"});
    if (!args) return usage();
    const auto& w = args->words;
    const ModpackResult result = writeModpack(w[0], w[1], w[2], publishedOption(*args), keyOption(*args));
    for (const std::string& note : result.notes) std::printf("nota: %s\n", note.c_str());
    std::printf("manifest.json con %zu mods en %s\n", result.files.size(), w[2].c_str());
  } else if (command == "import-mrpack") {
    const auto args = parseArguments(a, 2, {"site", "cache", "rehost", "key", "published"});
    if (!args) return usage();
    const auto& w = args->words;
    MrpackImportOptions options;
    options.site = siteOption(*args);
    options.cacheDir = args->option("cache");
    options.rehost = !args->option("rehost").empty();
    options.now = publishedNow();
    options.published = publishedOption(*args);
    options.keyPem = keyOption(*args);
    const MrpackImportResult result = importMrpack(w[0], w[1], options);
    for (const std::string& line : result.leftOut) std::printf("omitido: %s\n", line.c_str());
    for (const std::string& line : result.renamed) std::printf("renombrado: %s\n", line.c_str());
    for (const std::string& note : result.notes) std::printf("nota: %s\n", note.c_str());
    std::printf("manifest.json con %zu mods y %zu archivos en %s (%zu descargados, %zu de la cache)\n", result.mods,
                result.files, w[1].c_str(), result.fetched, result.cached);
  } else if (command == "export-mrpack") {
    const auto args = parseArguments(a, 2, {"site"});
    if (!args) return usage();
    const auto& w = args->words;
    // The pack is built whole in memory first, so no output is written if exportMrpack throws.
    writeFileBytes(w[1], exportMrpack(w[0], siteOption(*args)));
    std::printf("%s escrito\n", w[1].c_str());
  } else if (command == "keygen" && a.size() == 2) {
    const TrustedKey key = generateKeyPair(a[1]);
    std::printf("clave privada: %s/%s (guardela fuera de linea, con una copia)\n", a[1].c_str(),
                std::string(kPrivateKeyFile).c_str());
    std::printf("clave publica: %s/%s (para UPDATE_KEY)\nhuella SHA-256: %s\n", a[1].c_str(),
                std::string(kPublicKeyFile).c_str(), key.fingerprint.c_str());
  } else if (command == "sign" && a.size() == 3) {
    for (const std::string& path : signSite(a[1], a[2], publishedNow())) std::printf("firmado: %s%s\n", path.c_str(), ".sig");
  } else if (command == "demo" && a.size() == 2) {
    writeDemoPack(a[1]);
  } else if (command == "verify-site") {
    const auto args = parseArguments(a, 1, {"key", "not-before", "site", "online"});
    if (!args) return usage();
    return verify(*args);
  } else {
    return usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  toolPath = argc > 0 ? argv[0] : "";
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // Exceptions from any command end here as one line and exit code 1, which sets them apart from
    // the 2 of a wrong call.
    std::fprintf(stderr, "nivra-pack: %s\n", e.what());
    return 1;
  }
}
