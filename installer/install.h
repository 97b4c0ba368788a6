// The offline installation, or repair, from the payload set.
#pragma once

#include <string>

#include "fileops.h"
#include "platform.h"

namespace nivra {

// version: the bundle's valid Version; releaseSha: its ReleaseSHA exactly as
// the bundle manifest holds it.
Status install(Platform& os, const InstallHome& home, const std::string& version, const std::string& releaseSha);

}  // namespace nivra
