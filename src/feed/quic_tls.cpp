/*
 * Builds the GnuTLS side of a QUIC client connection and explains its outcome. Credentials holding
 * the trusted roots come first; a session then refers to them and gets its priorities, application
 * protocol, server name and certificate check. Setup errors come back as a QuicError with GnuTLS's
 * own text. The roots may be dropped once the handshake has verified the server, while the failure
 * text and protocol check read state the handshake left in the session.
 */
#include "quic_tls.hpp"

#include <gnutls/x509.h>

#include <cstdlib>
#include <string_view>

namespace moverdeck::feed {

namespace {

// TLS 1.3 only, with what the ngtcp2 GnuTLS backend can map; QUIC forbids the middlebox
// compatibility mode.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

QuicError tls_error(std::string_view what, int rc) {
    return QuicError{std::string(what) + ": " + gnutls_strerror(rc)};
}

}  // namespace

QuicResult<QuicCredentials> make_quic_trust() {
    gnutls_certificate_credentials_t raw = nullptr;
    if (int rc = gnutls_certificate_allocate_credentials(&raw); rc < 0) {
        return tls_error("TLS credentials", rc);
    }
    // Ownership passes here, so every later return frees the credentials; `raw` stays usable as a
    // plain alias.
    QuicCredentials creds(raw);
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    // Debian's system bundle and directory hold the same roots, so one load stands for both.
    if (file == nullptr || dir == nullptr) gnutls_certificate_set_x509_system_trust(raw);
    if (file != nullptr) gnutls_certificate_set_x509_trust_file(raw, file, GNUTLS_X509_FMT_PEM);
    if (dir != nullptr) {
        std::string_view list(dir);
        while (!list.empty()) {
            const auto colon = list.find(':');
            const std::string entry(list.substr(0, colon));
            if (!entry.empty()) gnutls_certificate_set_x509_trust_dir(raw, entry.c_str(), GNUTLS_X509_FMT_PEM);
            // Must come before the step below: npos + 1 wraps to 0, which would remove nothing and
            // loop forever. For "/a::/b" the passes see "/a", an empty entry that is skipped, then
            // "/b", and stop here.
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    return creds;
}

void forget_quic_trust(gnutls_certificate_credentials_t trust) noexcept {
    gnutls_x509_trust_list_t empty = nullptr;
    if (gnutls_x509_trust_list_init(&empty, 0) < 0) return;  // the roots simply stay
    // The credentials take over `empty`, so it must not be freed here.
    gnutls_certificate_set_trust_list(trust, empty, 0);       // frees the list it replaces
}

QuicResult<QuicTlsSession> make_quic_client_session(gnutls_certificate_credentials_t trust,
                                                    const std::string& server_name,
                                                    bool name_is_address) {
    gnutls_session_t raw = nullptr;
    // QUIC does not use TLS's EndOfEarlyData message, hence the second flag.
    if (int rc = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA); rc < 0) {
        return tls_error("TLS session", rc);
    }
    QuicTlsSession session(raw);
    if (int rc = gnutls_priority_set_direct(raw, kPriority, nullptr); rc < 0) {
        return tls_error("TLS priorities", rc);
    }
    // The session keeps a pointer to the credentials, not a copy, so `trust` must outlive it.
    if (int rc = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, trust); rc < 0) {
        return tls_error("TLS credentials", rc);
    }
    // The cast only satisfies the datum's non-const pointer; GnuTLS does not write through it.
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kQuicAlpn.data())),
                        static_cast<unsigned>(kQuicAlpn.size())};
    if (int rc = gnutls_alpn_set_protocols(raw, &alpn, 1, GNUTLS_ALPN_MANDATORY); rc < 0) {
        return tls_error("TLS application protocol", rc);
    }
    if (!name_is_address) {
        if (int rc = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
            rc < 0) {
            return tls_error("TLS server name", rc);
        }
    }
    // A textual IP is matched against the certificate's IP addresses only.
    gnutls_session_set_verify_cert(raw, server_name.c_str(), 0);
    return session;
}

std::string quic_tls_failure(gnutls_session_t session, int tls_alert) {
    const unsigned status = gnutls_session_get_verify_cert_status(session);
    if (status != 0) {
        gnutls_datum_t text{};
        std::string message = "certificate verification failed";
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
            message += ": ";
            message.append(reinterpret_cast<const char*>(text.data), text.size);
            // GnuTLS allocated the text, so it is released here, after the append has copied it.
            gnutls_free(text.data);
        }
        return message;
    }
    std::string message = "TLS handshake failed";
    // Zero stands for no alert. Alert 40 gives "TLS handshake failed: alert 40", followed by its
    // name in parentheses if GnuTLS knows one.
    if (tls_alert != 0) {
        const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(tls_alert));
        message += ": alert " + std::to_string(tls_alert);
        if (name != nullptr) message += std::string(" (") + name + ")";
    }
    return message;
}

bool quic_alpn_selected(gnutls_session_t session) {
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) return false;
    // The datum carries a length and no terminating NUL, so the comparison covers exactly its
    // bytes.
    return std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) == kQuicAlpn;
}

}  // namespace moverdeck::feed
