#pragma once
#include <memory>
#include <string>

#include <gnutls/gnutls.h>

#include "moverdeck/feed/quic_feed.hpp"

namespace moverdeck::feed {

// The application protocol, the only one offered.
inline constexpr std::string_view kQuicAlpn = "quillmere-scanner";

struct GnutlsCredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t c) const noexcept {
        gnutls_certificate_free_credentials(c);
    }
};
using QuicCredentials =
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, GnutlsCredentialsDeleter>;

struct GnutlsSessionDeleter {
    void operator()(gnutls_session_t s) const noexcept { gnutls_deinit(s); }
};
using QuicTlsSession = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, GnutlsSessionDeleter>;

// The trusted roots, found the way the wss layer's OpenSSL finds them: SSL_CERT_FILE replaces
// only the system bundle and SSL_CERT_DIR (a ':' list) only the system directory, so the
// system roots stay trusted unless both are set. A path that cannot be read adds nothing and
// is no error, as with OpenSSL: verification then fails for certificates it should have vouched for.
[[nodiscard]] QuicResult<QuicCredentials> make_quic_trust();

// Drops the roots from `trust` once the handshake has verified the server: nothing later in a
// connection consults them, and the system's ~150 parsed roots would otherwise hold some 4 MiB
// of small blocks for the whole session. The credentials stay usable by their session.
void forget_quic_trust(gnutls_certificate_credentials_t trust) noexcept;

// A TLS 1.3 client session for QUIC: ALPN "quillmere-scanner" only, no client certificate,
// the chain verified against `trust` and the certificate against `server_name` (its IP SANs
// when `name_is_address`), SNI for DNS names only. ngtcp2 still has to be wired in.
[[nodiscard]] QuicResult<QuicTlsSession> make_quic_client_session(gnutls_certificate_credentials_t trust,
                                                                  const std::string& server_name,
                                                                  bool name_is_address);

// Why the handshake failed on the TLS side: the verification verdict when there is one.
[[nodiscard]] std::string quic_tls_failure(gnutls_session_t session, int tls_alert);

// The selected application protocol is exactly ours.
[[nodiscard]] bool quic_alpn_selected(gnutls_session_t session);

}  // namespace moverdeck::feed
