// The installer's one entry: payload check, install home, mode, consent,
// outcome. Every path ends normally; the process always exits with 0.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace nivra {

// arguments: the command line after the program name.
void runInstaller(Platform& os, const std::vector<std::string>& arguments);

}  // namespace nivra
