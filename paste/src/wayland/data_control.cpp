#include "wayland/data_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-data-control-client.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace voxlane_paste::wayland::data_control {

namespace {

using Clock = std::chrono::steady_clock;

// One connection to the compositor with the seat's data-control device.
class Connection {
public:
    // The primary selection needs the protocol's second version.
    static std::unique_ptr<Connection> open(Selection wanted = Selection::Clipboard);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return display_; }
    zwlr_data_control_manager_v1* manager() const { return manager_; }
    zwlr_data_control_device_v1* device() const { return device_; }

    // The offers the device introduced and has not replaced yet.
    std::vector<zwlr_data_control_offer_v1*> offers;
    std::vector<std::pair<zwlr_data_control_offer_v1*, std::string>> offered_types;
    zwlr_data_control_offer_v1* selection = nullptr;
    zwlr_data_control_offer_v1* primary = nullptr;
    bool finished = false;

    zwlr_data_control_offer_v1* current(Selection which) const {
        return which == Selection::Primary ? primary : selection;
    }
    void set(Selection which, zwlr_data_control_source_v1* source) {
        if (which == Selection::Primary) {
            zwlr_data_control_device_v1_set_primary_selection(device_, source);
        } else {
            zwlr_data_control_device_v1_set_selection(device_, source);
        }
    }
    // A replaced offer is over: it is let go.
    void replace(zwlr_data_control_offer_v1*& current, zwlr_data_control_offer_v1* offer);

    static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void on_global_remove(void*, wl_registry*, uint32_t) {}

private:
    Connection() = default;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    uint32_t manager_version_ = 0;
    zwlr_data_control_device_v1* device_ = nullptr;
};

constexpr wl_registry_listener kRegistry{&Connection::on_global, &Connection::on_global_remove};

void Connection::on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto& self = *static_cast<Connection*>(data);
    const std::string_view wanted(interface);
    if (wanted == wl_seat_interface.name && self.seat_ == nullptr) {
        self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (wanted == zwlr_data_control_manager_v1_interface.name && self.manager_ == nullptr) {
        self.manager_version_ = std::min<uint32_t>(version, 2);
        self.manager_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self.manager_version_));
    }
}

void on_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    static_cast<Connection*>(data)->offered_types.emplace_back(offer, type);
}

constexpr zwlr_data_control_offer_v1_listener kOffer{&on_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto& self = *static_cast<Connection*>(data);
    self.offers.push_back(offer);
    zwlr_data_control_offer_v1_add_listener(offer, &kOffer, &self);
}

void Connection::replace(zwlr_data_control_offer_v1*& current, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1* old = current;
    current = offer;
    if (old == nullptr || old == selection || old == primary) return;
    std::erase(offers, old);
    std::erase_if(offered_types, [old](const auto& typed) { return typed.first == old; });
    zwlr_data_control_offer_v1_destroy(old);
}

void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto& self = *static_cast<Connection*>(data);
    self.replace(self.selection, offer);
}

void on_finished(void* data, zwlr_data_control_device_v1*) { static_cast<Connection*>(data)->finished = true; }

void on_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto& self = *static_cast<Connection*>(data);
    self.replace(self.primary, offer);
}

constexpr zwlr_data_control_device_v1_listener kDevice{&on_data_offer, &on_selection, &on_finished, &on_primary};

std::unique_ptr<Connection> Connection::open(Selection wanted) {
    std::unique_ptr<Connection> c(new Connection());
    c->display_ = wl_display_connect(nullptr);
    if (c->display_ == nullptr) return nullptr;
    c->registry_ = wl_display_get_registry(c->display_);
    wl_registry_add_listener(c->registry_, &kRegistry, c.get());
    if (wl_display_roundtrip(c->display_) < 0 || c->seat_ == nullptr || c->manager_ == nullptr) return nullptr;
    if (wanted == Selection::Primary &&
        c->manager_version_ < ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION) {
        return nullptr;
    }
    c->device_ = zwlr_data_control_manager_v1_get_data_device(c->manager_, c->seat_);
    zwlr_data_control_device_v1_add_listener(c->device_, &kDevice, c.get());
    // The device tells the current selection at once.
    if (wl_display_roundtrip(c->display_) < 0) return nullptr;
    return c;
}

Connection::~Connection() {
    for (auto* offer : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

enum class Received { Whole, TooLarge, TooSlow, Failed };

// One type's data, read from the pipe its owner writes.
Received receive(Connection& c, Selection which, const std::string& type, std::size_t max, Clock::time_point deadline,
                 std::vector<x11::WipedBytes>& chunks) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return Received::Failed;
    Fd read_end(ends[0]);
    {
        Fd write_end(ends[1]);
        zwlr_data_control_offer_v1_receive(c.current(which), type.c_str(), write_end.fd);
        if (wl_display_flush(c.display()) < 0) return Received::Failed;
    }
    std::array<unsigned char, 65536> buffer{};
    std::size_t size = 0;
    Received result = Received::Whole;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{read_end.fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            result = Received::TooSlow;
            break;
        }
        const ssize_t n = ::read(read_end.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = Received::Failed;
            break;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size > max) {
            result = Received::TooLarge;
            break;
        }
        chunks.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    x11::wipe_memory(buffer.data(), buffer.size());
    return result;
}

// What a serving thread owns: its connection, the source and the data.
struct Source {
    std::unique_ptr<Connection> connection;
    zwlr_data_control_source_v1* source = nullptr;
    std::shared_ptr<const Offer> offer;
    std::shared_ptr<ServeState> state = std::make_shared<ServeState>();
    bool cancelled = false;

    ~Source() {
        if (source != nullptr) zwlr_data_control_source_v1_destroy(source);
        state->serving.store(false);
    }
};

// What this process serves on each selection. The selection is the seat's,
// one per process and kind, so the record of it is too: the program's end
// reads it to hand the data on.
class Served {
public:
    static Served& of_process() {
        static Served served;
        return served;
    }
    void set(Selection which, const std::shared_ptr<const Offer>& offer, const std::shared_ptr<ServeState>& state) {
        std::lock_guard lock(mutex_);
        entries_[index(which)] = {offer, state};
    }
    std::shared_ptr<const Offer> serving(Selection which) {
        std::lock_guard lock(mutex_);
        const auto& entry = entries_[index(which)];
        auto state = entry.state.lock();
        if (!state || !state->serving.load()) return nullptr;
        return entry.offer.lock();
    }

private:
    struct Entry {
        std::weak_ptr<const Offer> offer;
        std::weak_ptr<const ServeState> state;
    };
    static std::size_t index(Selection which) { return which == Selection::Primary ? 1 : 0; }
    std::mutex mutex_;
    std::array<Entry, 2> entries_;
};

void write_all(int fd, const x11::WipedBytes& data) {
    // The reader may go away: a closed pipe is its loss, not a signal for us.
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            continue;
        }
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
    }
}

void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
    const auto& self = *static_cast<Source*>(data);
    {
        Fd target(fd);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const std::string_view wanted(type);
        for (const auto& [name, index] : self.offer->types) {
            if (name == wanted) {
                write_all(target.fd, self.offer->entries[index].data);
                break;
            }
        }
    }
    // Counted once the reader has it all (its end closed too).
    self.state->reads.fetch_add(1);
}

void on_cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<Source*>(data)->cancelled = true; }

constexpr zwlr_data_control_source_v1_listener kSource{&on_send, &on_cancelled};

// Serves until the clipboard is someone else's or the compositor is gone.
void serve_until_replaced(std::unique_ptr<Source> source) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    auto* display = source->connection->display();
    while (!source->cancelled && !source->connection->finished) {
        if (wl_display_dispatch(display) < 0) break;
    }
}

}  // namespace

namespace {

std::string unavailable(Selection which) {
    return which == Selection::Primary ? "the compositor's data control has no primary selection"
                                       : "the compositor offers no data control";
}

}  // namespace

bool available(Selection which) { return Connection::open(which) != nullptr; }

tl::expected<ReadClipboard, std::string> read(ReadBounds bounds, Selection which) {
    const auto deadline = Clock::now() + bounds.limit;
    auto c = Connection::open(which);
    if (!c) return tl::unexpected(unavailable(which));
    ReadClipboard read;
    auto* current = c->current(which);
    if (current == nullptr) return read;
    std::vector<std::string> types;
    for (const auto& [offer, type] : c->offered_types) {
        if (offer == current && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    // Text first: if not everything can be kept, what most applications
    // paste is.
    std::vector<std::size_t> order(types.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return types[i].rfind("text/", 0) == 0; });
    std::vector<std::optional<x11::WipedBytes>> kept(types.size());
    std::size_t total = 0;
    const auto limit_text = fmt::format("{} ms", bounds.limit.count());
    for (const std::size_t i : order) {
        const auto& type = types[i];
        if (Clock::now() >= deadline) {
            read.left_out.push_back(fmt::format("{} (no time left within {})", type, limit_text));
            continue;
        }
        std::vector<x11::WipedBytes> chunks;
        switch (receive(*c, which, type, bounds.max_bytes - total, deadline, chunks)) {
            case Received::Whole:
                kept[i] = x11::joined(chunks);
                total += kept[i]->size();
                break;
            case Received::TooLarge:
                read.left_out.push_back(fmt::format("{} (over {} bytes in all)", type, bounds.max_bytes));
                break;
            case Received::TooSlow:
                read.left_out.push_back(fmt::format("{} (not given within {})", type, limit_text));
                break;
            case Received::Failed: read.left_out.push_back(fmt::format("{} (unreadable)", type)); break;
        }
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (kept[i]) read.entries.push_back({types[i], std::move(*kept[i])});
    }
    return read;
}

tl::expected<Serving, std::string> serve(Offer offer, Selection which) {
    auto source = std::make_unique<Source>();
    source->connection = Connection::open(which);
    if (!source->connection) return tl::unexpected(unavailable(which));
    source->offer = std::make_shared<const Offer>(std::move(offer));
    auto& c = *source->connection;
    source->source = zwlr_data_control_manager_v1_create_data_source(c.manager());
    zwlr_data_control_source_v1_add_listener(source->source, &kSource, source.get());
    for (const auto& [name, index] : source->offer->types) {
        zwlr_data_control_source_v1_offer(source->source, name.c_str());
    }
    c.set(which, source->source);
    if (wl_display_roundtrip(c.display()) < 0) return tl::unexpected(std::string("the compositor went away"));
    Served::of_process().set(which, source->offer, source->state);
    Serving serving = source->state;
    std::thread(serve_until_replaced, std::move(source)).detach();
    return serving;
}

std::optional<Offer> still_served(Selection which) {
    const auto offer = Served::of_process().serving(which);
    if (!offer) return std::nullopt;
    Offer copy;
    copy.types = offer->types;
    for (const auto& entry : offer->entries) {
        copy.entries.push_back({entry.type, x11::WipedBytes(entry.data.data(), entry.data.size())});
    }
    return copy;
}

tl::expected<void, std::string> clear(Selection which) {
    auto c = Connection::open(which);
    if (!c) return tl::unexpected(unavailable(which));
    c->set(which, nullptr);
    if (wl_display_roundtrip(c->display()) < 0) return tl::unexpected(std::string("the compositor went away"));
    return {};
}

}  // namespace voxlane_paste::wayland::data_control
