/*
 * Makes a certificate authority and a server certificate signed by it, both with fresh keys, and
 * writes what a TLS server and its clients need as PEM files. new_certificate() fills in a
 * certificate without issuer or signature; the caller then sets the issuer, adds the extensions
 * and signs last, because a signature covers everything before it. The authority's key is never
 * written and is freed on return, so nothing more can be signed with it. Failures come back as
 * error codes, and smart pointers free the OpenSSL objects on each path.
 */
#include "tls_material.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <boost/system/errc.hpp>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace moverdeck::sim {
namespace {

using boost::system::error_code;
using boost::system::result;

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct FileClose { void operator()(FILE* f) const { std::fclose(f); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// OpenSSL keeps a per-thread error queue, and entries left there could be taken for the failure of
// a later TLS call. The detail is given up for one general error code.
error_code ssl_failure() {
    ERR_clear_error();
    return boost::system::errc::make_error_code(boost::system::errc::protocol_error);
}

constexpr long kValiditySeconds = 24 * 3600;
// A certificate made at 12:00:00 is valid from 11:55:00 until 12:00:00 the next day.
constexpr long kClockSlackSeconds = 300;  // accepted by a client whose clock is a little behind

// The context tells OpenSSL which certificates to derive values from: "hash" uses the subject's
// public key, "keyid" the issuer's key identifier. So the key must be set first, and the issuer
// must already have its own identifier.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so ours is freed whether or not it worked.
    X509_EXTENSION_free(ext);
    return ok;
}

Cert new_certificate(EVP_PKEY* key, const char* common_name) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    // The number is written straight into the certificate's own serial field.
    const bool serial_ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // The name still belongs to the certificate: entries added to it show up there, and it must
    // not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    if (!serial_ok || X509_set_version(cert.get(), 2) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kClockSlackSeconds) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("moverdeck-sim"), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) != 1)
        return nullptr;
    return cert;
}

// Writes the certificate if there is one, otherwise the key without a passphrase. An existing file
// is never overwritten: "x" makes the open fail instead, so a second run into the same folder
// returns an error.
result<void> write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    // The key file is private from its first byte on.
    const mode_t old_mask = umask(077);
    std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "wx"));
    umask(old_mask);
    if (!f) return error_code(errno, boost::system::generic_category());
    const bool ok = cert ? PEM_write_X509(f.get(), cert) == 1
                         : PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (!ok) return ssl_failure();
    // Buffered data may reach the disk only now, so a full disk can first show here. release()
    // keeps the smart pointer from closing the file a second time.
    if (std::fclose(f.release()) != 0) return error_code(errno, boost::system::generic_category());
    return {};
}

}  // namespace

result<TempDir> TempDir::create(const std::string& prefix) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X's in place and creates the folder for this user only, hence the
    // writable, null-terminated copy. A prefix "demo" might give /tmp/demo.k3Xq9Z.
    std::string pattern = (base / (prefix + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return error_code(errno, boost::system::generic_category());
    return TempDir(std::filesystem::path(buf.data()));
}

TempDir::~TempDir() {
    // The path is empty once the object has been moved from; the new owner then removes the
    // folder.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

result<TlsFiles> generate_tls_material(const std::filesystem::path& dir) {
    Pkey ca_key(EVP_EC_gen("P-256"));
    Pkey server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) return ssl_failure();

    Cert ca = new_certificate(ca_key.get(), "moverdeck-sim throw-away CA");
    // The authority is its own issuer. pathlen:0 lets it sign end certificates but no further
    // authorities.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0)
        return ssl_failure();

    Cert server = new_certificate(server_key.get(), "localhost");
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !add_extension(server.get(), ca.get(), NID_subject_alt_name,
                       "IP:127.0.0.1,IP:::1,DNS:localhost") ||
        !add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0)
        return ssl_failure();

    TlsFiles files{(dir / "server.pem").string(), (dir / "server.key").string(), (dir / "ca.pem").string()};
    // If a later write fails, the files already written stay until the folder's owner removes
    // them.
    if (auto r = write_pem(files.ca, ca.get(), nullptr); !r) return r.error();
    if (auto r = write_pem(files.certificate, server.get(), nullptr); !r) return r.error();
    if (auto r = write_pem(files.private_key, nullptr, server_key.get()); !r) return r.error();
    return files;
}

}  // namespace moverdeck::sim
