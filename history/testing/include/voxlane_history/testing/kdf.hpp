#pragma once

// Cheap passphrase wrappings for tests (see testing::set_kdf_params).

#include "voxlane_history/history.hpp"
