#pragma once

#include "voxlane_history/key.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace voxlane_history::system_key {

// A failure of the credential-store layer, by kind.
struct Failure {
    enum class Kind {
        Platform,        // text: the platform's error
        NoAccess,
        NoEntry,
        BadEncoding,
        BadDataFormat,
        BadStoreFormat,  // text
        TooLong,         // text: attribute name, number: its limit
        Invalid,         // text: attribute name, reason: why
        Ambiguous,       // number: how many entries match
        NoStorage,
        NotSupported,    // text
    };
    Kind kind = Kind::Platform;
    std::string text;
    std::string reason;
    std::size_t number = 0;
};

key::KeyStoreError map_error(const Failure& failure);

// Ends the calls of the key stores made with it: a call under way returns at
// once with an error (libsecret asks the service to dismiss an unlock prompt),
// and later calls fail without asking. Quitting uses it, so that the program
// never waits for the Secret Service. Copies share one state; any thread.
class Cancel {
public:
    Cancel();
    void cancel() const;
    bool cancelled() const;

    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// The key store of the program: the desktop's Secret Service. A secret named
// N is the item with the attributes service = N and account = "voxlane",
// holding the secret's bytes.
class SystemKeyStore final : public key::KeyStore {
public:
    static tl::expected<std::shared_ptr<SystemKeyStore>, key::KeyStoreError> create(Cancel cancel = Cancel());
    ~SystemKeyStore() override;

    tl::expected<SecureBytes, key::KeyStoreError> get(std::string_view name) override;
    tl::expected<void, key::KeyStoreError> set(std::string_view name, std::span<const std::uint8_t> secret) override;
    tl::expected<void, key::KeyStoreError> remove(std::string_view name) override;

    struct Service;
    SystemKeyStore(std::unique_ptr<Service> service, Cancel cancel);

private:
    std::unique_ptr<Service> service_;
    Cancel cancel_;
};

}  // namespace voxlane_history::system_key
