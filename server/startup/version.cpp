/*
 * Supplies the build identifier and puts it on a second line below the version.
 */
#include "server/startup/version.h"

#include "server/startup/build_id.h"

namespace tvk::startup {

std::string_view build_id() { return kBuildId; }

std::string long_version() { return std::string(kVersion) + "\nCommit hash: " + std::string(kBuildId); }

}  // namespace tvk::startup
