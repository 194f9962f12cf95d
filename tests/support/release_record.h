// The release-level file of a supported installation, as the tests that run
// the built program lay it on drive C.
#pragma once

#include <string>

// 200 bytes: version 3.0, levels 0, the Brasil edition, the component ID.
std::string supported_release_record();
