#include "voxlane_history/testing/kdf.hpp"

namespace voxlane_history::testing {

void set_kdf_params(History& history, const kdf::KdfParams& params) { history.kdf_ = params; }

}  // namespace voxlane_history::testing
