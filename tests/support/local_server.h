// A real local HTTP or HTTPS server for tests (tests/support/http_server.py on
// Debian's python3), started on a free loopback port and stopped by PID.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvo::test {

// Test certificates made once per test program with openssl: a private CA and a
// server certificate for 127.0.0.1 and localhost signed by it, a certificate
// for the same names signed by a CA nobody trusts, and one signed by the private
// CA for another host only. Removed when the test program exits.
struct TestPki {
    std::string dir;
    std::string ca_file;          // the private CA (PEM)
    std::string server_cert, server_key;
    std::string untrusted_cert, untrusted_key;
    std::string wrong_host_cert, wrong_host_key;  // for "autre-hote.example" only
};
const TestPki &test_pki();

struct Route {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
    int delay_ms = 0;      // wait before answering
    bool hang = false;     // accept, read the request, never answer
};

struct LoggedRequest {
    std::string method;
    std::string path;      // raw request target, query included
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string body;
    std::string header(const std::string &name) const;  // case-insensitive; "" when absent
};

class LocalServer {
public:
    // The server is tied to the thread that starts it: it is killed if that
    // thread ends (or the program dies) before the destructor stops it.
    enum class Mode { Http, Https, HttpsUntrusted, HttpsWrongHost };
    explicit LocalServer(Mode mode = Mode::Https);
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    // Routes are matched on the path without its query; unknown paths answer 404.
    void set_route(const std::string &path, const Route &route);
    std::string base_url() const;  // e.g. "https://127.0.0.1:41234"
    std::vector<LoggedRequest> requests() const;

private:
    void write_routes() const;
    std::string dir_;
    int pid_ = -1;
    int port_ = 0;
    bool tls_ = true;
    nlohmann::json routes_ = nlohmann::json::object();
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value);
    ScopedEnv(const char *name, std::nullptr_t);  // unsets
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace norvo::test
