#include "linux/legacy_text.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

namespace voxlane_paste::x11 {

namespace {

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

}  // namespace

std::optional<LegacyText> legacy_text(Display* display, std::string_view utf8, LegacyTarget target) {
    // Xlib reads a C string: a copy with its terminating zero, wiped after use.
    auto terminated = std::make_unique<char[]>(utf8.size() + 1);
    std::memcpy(terminated.get(), utf8.data(), utf8.size());
    char* list[] = {terminated.get()};
    XTextProperty property{};
    const XICCEncodingStyle style = target == LegacyTarget::String ? XStringStyle : XStdICCTextStyle;
    // A positive result counts the characters that became question marks.
    const int status = Xutf8TextListToTextProperty(display, list, 1, style, &property);
    wipe_memory(terminated.get(), utf8.size());
    if (status < 0) return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> value(property.value);
    std::unique_ptr<char, XFreeDeleter> type(property.encoding != None ? XGetAtomName(display, property.encoding)
                                                                       : nullptr);
    LegacyText text{type ? std::string(type.get()) : std::string("STRING"), WipedBytes(value.get(), property.nitems)};
    wipe_memory(value.get(), property.nitems);
    return text;
}

}  // namespace voxlane_paste::x11
