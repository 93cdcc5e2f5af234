// Model files go through our structural check before whisper.cpp sees them:
// the check must refuse a damaged file, never fall over reading it.

#include "voxlane_stt/model_check.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// One file per fuzzing process, removed when it ends.
class ScratchFile {
public:
    ScratchFile()
        : path_(fs::temp_directory_path() / ("voxlane-fuzz-model-" + std::to_string(::getpid()) + ".bin")) {}
    ~ScratchFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& write(const std::uint8_t* data, std::size_t size) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
        return path_;
    }

private:
    fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace check = voxlane_stt::model_check;
    static const ScratchFile file;
    const auto& path = file.write(data, size);
    (void)check::check_whisper_model(path);
    (void)check::check_vad_model(path);
    return 0;
}
