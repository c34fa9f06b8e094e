/*
 * Builds short-lived TLS certificates by running openssl in a fresh temporary directory. Two
 * self-signed CAs come first, because each server certificate is signed with its CA's .pem and
 * .key files; three are signed by the CA that SSL_CERT_FILE names, one by the other. The first
 * call of the accessor does this work, later calls return the same object, and its destruction at
 * normal process exit deletes the directory.
 */
#include "test_certs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace moverdeck::feed::testing {

namespace {

void run(const std::string& command) {
    // The commands send stderr to /dev/null, so the command text is the only clue to a failure.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A P-256 key and a certificate for `san`, signed by the CA at `ca` (prefix of .pem/.key).
void issue(const std::string& dir, const std::string& name, const std::string& ca,
           const std::string& san) {
    const std::string base = dir + "/" + name;
    write_file(base + ".ext", "subjectAltName=" + san +
                                  "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base +
        ".key -out " + base + ".csr -subj /CN=" + name + " 2>/dev/null");
    // By default x509 -req drops extensions held in the request, so the names must come in through
    // -extfile.
    run("openssl x509 -req -in " + base + ".csr -CA " + ca + ".pem -CAkey " + ca +
        ".key -CAcreateserial -days 2 -out " + base + ".pem -extfile " + base +
        ".ext 2>/dev/null");
}

void make_ca(const std::string& base, const std::string& name) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base +
        ".key -out " + base + ".pem -days 2 -subj /CN=" + name +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
        " 2>/dev/null");
}

TestCerts make() {
    char tmpl[] = "/tmp/moverdeck-feed-certs-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl must be a writable array; afterwards it holds the
    // real path.
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    TestCerts c;
    c.dir = tmpl;
    make_ca(c.dir + "/ca", "moverdeck-test-ca");
    make_ca(c.dir + "/rogue", "moverdeck-rogue-ca");
    issue(c.dir, "server", c.dir + "/ca", "DNS:localhost,IP:127.0.0.1,IP:::1");
    issue(c.dir, "wrong", c.dir + "/ca", "DNS:wrong.example");
    issue(c.dir, "dnsonly", c.dir + "/ca", "DNS:localhost");
    issue(c.dir, "untrusted", c.dir + "/rogue", "DNS:localhost,IP:127.0.0.1,IP:::1");
    c.ca = c.dir + "/ca.pem";
    c.server_cert = c.dir + "/server.pem";
    c.server_key = c.dir + "/server.key";
    c.wrong_name_cert = c.dir + "/wrong.pem";
    c.wrong_name_key = c.dir + "/wrong.key";
    c.dns_only_cert = c.dir + "/dnsonly.pem";
    c.dns_only_key = c.dir + "/dnsonly.key";
    c.untrusted_cert = c.dir + "/untrusted.pem";
    c.untrusted_key = c.dir + "/untrusted.key";
    setenv("SSL_CERT_FILE", c.ca.c_str(), 1);
    return c;
}

}  // namespace

const TestCerts& test_certs() {
    // The folder goes with the process: every test case runs in a process of its own, so
    // leaving it would strew one folder per case over the temporary directory.
    struct Owned {
        TestCerts certs = make();
        ~Owned() {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing out of the destructor,
            // which would terminate the process.
            std::filesystem::remove_all(certs.dir, ignored);
        }
    };
    // If make() throws, the static stays uninitialised and the next call starts again in a new
    // directory.
    static const Owned owned;
    return owned.certs;
}

}  // namespace moverdeck::feed::testing
