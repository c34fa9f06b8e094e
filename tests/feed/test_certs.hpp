#pragma once
#include <string>

namespace moverdeck::feed::testing {

// Throw-away certificates made once per test process with the openssl command line.
struct TestCerts {
    std::string dir;
    std::string ca;               // the trusted CA (SSL_CERT_FILE points here)
    std::string server_cert;      // DNS:localhost, IP:127.0.0.1, IP:::1, signed by the CA
    std::string server_key;
    std::string wrong_name_cert;  // DNS:wrong.example only
    std::string wrong_name_key;
    std::string dns_only_cert;    // DNS:localhost only (no IP addresses)
    std::string dns_only_key;
    std::string untrusted_cert;   // right names, signed by a CA nobody trusts
    std::string untrusted_key;
};

// Makes the certificates on first use and points SSL_CERT_FILE at the CA. Call it before any
// thread starts (environment changes are not thread-safe).
const TestCerts& test_certs();

}  // namespace moverdeck::feed::testing
