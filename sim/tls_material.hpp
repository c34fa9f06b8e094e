#pragma once
// Throw-away TLS material for loopback: a private CA and a server certificate for 127.0.0.1,
// ::1 and localhost, in a temporary folder that goes away with the service.
#include <filesystem>
#include <string>

#include <boost/system/result.hpp>

namespace moverdeck::sim {

// A private folder under the system's temporary directory, removed with its contents when the
// object is destroyed.
class TempDir {
public:
    static boost::system::result<TempDir> create(const std::string& prefix);
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

struct TlsFiles {
    std::string certificate;  // PEM: the server certificate (the chain up to, not including, the root)
    std::string private_key;  // PEM
    std::string ca;           // PEM root a client should trust; empty when the user brought their own
};

// Writes ca.pem, server.pem and server.key (EC P-256, valid for a day) into `dir`.
boost::system::result<TlsFiles> generate_tls_material(const std::filesystem::path& dir);

}  // namespace moverdeck::sim
