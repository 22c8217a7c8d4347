/*
 * Registers the options that name a password's source and turns the chosen source into four bytes.
 * AddSecretOptions binds the options to a SecretOptions object that the command-line parser fills,
 * so ResolveSecret has to run after parsing. ResolveSecret picks one source and hands its text to
 * ParsePassword, which decides on the format. ScrubArguments stands apart and works on argv
 * itself.
 */
#include "secrets.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "output.h"
#include "parse.h"

namespace uhfctl {

// The options keep o and write through it during parsing, so the object must stay alive and in
// place until then.
void AddSecretOptions(CLI::App* cmd, SecretOptions* o) {
  cmd->add_option("--" + o->optionName + "-env", o->env,
                  "read the " + o->what +
                      " (8 hex digits) from this environment variable "
                      "(default " +
                      o->defaultEnv + ")")
      ->type_name("VAR");
  cmd->add_option("--" + o->optionName + "-file", o->file,
                  "read the " + o->what + " (8 hex digits) from the first line of this file")
      ->type_name("FILE");
  cmd->add_option_function<std::string>(
         "--" + o->optionName,
         [o](const std::string& v) {
           o->literal = v;
           // The flag tells an empty value from an absent option: an empty one ends as a format
           // error and does not fall through to the default variable.
           o->literalGiven = true;
         },
         "the " + o->what +
             " as 8 hex digits on the command line (visible to other "
             "users; prefer the -env or -file form)")
      ->type_name("HEX");
}

std::optional<Password> ParsePassword(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  std::string core = text.substr(b, e - b + 1);
  // ParseHex accepts separators, so the length is checked first: "11:22:33:44" has 11 characters
  // and is refused here. "11 22 33" passes with 8 but yields three bytes, which the size test
  // below catches.
  if (core.size() != 8 &&
      !(core.size() == 10 && core[0] == '0' && (core[1] == 'x' || core[1] == 'X')))
    return std::nullopt;
  auto bytes = ParseHex(core);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  return Password{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
}

std::optional<Password> ResolveSecret(const SecretOptions& o, Output& out,
                                      std::optional<Password> fallback) {
  const std::string bad = " is not 8 hex digits";
  // Each source that was given returns from its own branch, so a bad file or variable is reported
  // and never replaced by a lower source or the fallback.
  if (!o.file.empty()) {
    std::ifstream in(o.file, std::ios::binary);
    if (!in) {
      out.Error("cannot read the " + o.what + " file " + o.file, kExitUsage);
      return std::nullopt;
    }
    struct stat st {};
    // Any permission bit for group or others triggers the warning: mode 0640 warns, 0600 does not.
    // Reading goes on either way.
    if (::stat(o.file.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      out.Warn("the " + o.what + " file " + o.file + " can be read by other users");
    }
    std::string line;
    std::getline(in, line);
    auto p = ParsePassword(line);
    if (!p) out.Error("the " + o.what + " in " + o.file + bad, kExitUsage);
    return p;
  }
  if (!o.env.empty()) {
    const char* v = std::getenv(o.env.c_str());
    if (v == nullptr) {
      out.Error("environment variable " + o.env + " (" + o.what + ") is not set", kExitUsage);
      return std::nullopt;
    }
    auto p = ParsePassword(v);
    if (!p) out.Error("the " + o.what + " in " + o.env + bad, kExitUsage);
    return p;
  }
  if (o.literalGiven) {
    out.Warn("the " + o.what +
             " was given on the command line, where other users can see "
             "it; use --" +
             o.optionName + "-env or --" + o.optionName + "-file");
    auto p = ParsePassword(o.literal);
    if (!p) out.Error("the " + o.what + " given with --" + o.optionName + bad, kExitUsage);
    return p;
  }
  // A default variable that is set but empty still counts as given: ParsePassword refuses it and
  // the fallback is not used.
  if (const char* v = std::getenv(o.defaultEnv.c_str())) {
    auto p = ParsePassword(v);
    if (!p) out.Error("the " + o.what + " in " + o.defaultEnv + bad, kExitUsage);
    return p;
  }
  if (!fallback) {
    out.Error("this command needs the " + o.what + ": give --" + o.optionName + "-env, --" +
                  o.optionName + "-file or set " + o.defaultEnv,
              kExitUsage);
  }
  return fallback;
}

void ScrubArguments(int argc, char** argv, const std::string& secret) {
  if (secret.empty()) return;
  // Handles both spellings, "--NAME VALUE" and "--NAME=VALUE". The comparison is on the raw text,
  // so secret must be exactly what was typed. Overwriting keeps the length, so the terminating
  // zero stays in place.
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    size_t len = std::strlen(arg);
    if (len == secret.size() && secret == arg) {
      std::memset(arg, 'x', len);
    } else if (len > secret.size() && arg[len - secret.size() - 1] == '=' &&
               secret == arg + (len - secret.size())) {
      std::memset(arg + (len - secret.size()), 'x', secret.size());
    }
  }
}

}  // namespace uhfctl
