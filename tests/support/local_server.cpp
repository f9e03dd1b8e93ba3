/*
 * Runs a Python HTTP server as a child process and exchanges data with it through files in a
 * private folder: one gives its port, one its routes, one the requests it logged. The constructor
 * writes the routes, spawns the script and polls for the port, so base_url() is usable once it
 * returns; the destructor stops the child, then deletes the folder. In the HTTPS modes the
 * certificates come from a set that openssl makes on first use and later servers share. ScopedEnv
 * stands apart: it saves an environment variable and puts it back.
 */
#include "local_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"

namespace norvo::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL_STEP = std::chrono::milliseconds(10);

// mkdtemp() fills in the X's of the string in place and creates the folder, so tmpl holds the real
// path afterwards. The caller has to remove the folder.
std::string make_temp_dir(const char *name)
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed for " + tmpl);
    return tmpl;
}

// Starts argv[0] (an absolute path) with the other elements as arguments; its
// output goes to /dev/null unless keep_output. Returns the child's PID.
pid_t spawn(const std::vector<std::string> &args, bool keep_output)
{
    // The pointers refer to the strings in args, and the array is built before the fork because
    // the child must not allocate memory. execv() needs the closing null.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no death signal would ever come. The
        // child then has a new parent, which this comparison detects.
        if (getppid() != parent)
            _exit(127);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            if (!keep_output) {
                dup2(null_fd, STDOUT_FILENO);
                dup2(null_fd, STDERR_FILENO);
            }
        }
        execv(argv[0], argv.data());
        // Reached only when execv() fails. _exit() skips the exit handlers and buffered output
        // copied from the parent, which would otherwise run or print twice.
        _exit(127);
    }
    return pid;
}

// Waits for the child until the deadline; true when it has been reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds limit, int *status)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // WNOHANG returns 0 while the child still runs. ECHILD means there is no such child left
        // to wait for, so more polling would not help.
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
}

// Asks politely first and forces the end after 5 s. SIGKILL cannot be caught, so the last
// waitpid() may block; on both paths the child is reaped and leaves no zombie.
void stop_process(pid_t pid)
{
    int status = 0;
    kill(pid, SIGTERM);
    if (!reap_within(pid, std::chrono::seconds(5), &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// args starts with the openssl subcommand, which the error messages quote. A timeout, death by a
// signal and a non-zero exit code all throw.
void run_openssl(const std::vector<std::string> &args)
{
    std::vector<std::string> full{"/usr/bin/openssl"};
    full.insert(full.end(), args.begin(), args.end());
    const pid_t pid = spawn(full, false);
    int status = 0;
    if (!reap_within(pid, std::chrono::seconds(60), &status)) {
        stop_process(pid);
        throw std::runtime_error("openssl did not finish: " + args.at(0));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl failed: " + args.at(0));
}

// Options shared by each "req" call: a new P-256 key, left unencrypted by -nodes so that nothing
// asks for a passphrase.
constexpr const char *EC_KEY[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// With -x509, "req" writes a self-signed certificate instead of a request. make_server_cert()
// later finds the key and certificate by the same name in the same folder.
void make_ca(const std::string &dir, const std::string &name, const std::string &subject)
{
    std::vector<std::string> args{"req", "-x509"};
    args.insert(args.end(), std::begin(EC_KEY), std::end(EC_KEY));
    args.insert(args.end(), {"-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".crt",
                             "-days", "3650", "-subj", subject});
    run_openssl(args);
}

// Works in two steps: a request with a fresh key, then a signature by the CA, whose files must
// already be in dir. The alternative names go in through -extfile at the signing step, since the
// request itself carries none.
void make_server_cert(const std::string &dir, const std::string &name, const std::string &ca,
                      const std::string &alt_names)
{
    const std::string base = dir + "/" + name;
    write_file(base + ".ext", "subjectAltName=" + alt_names +
                                  "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    std::vector<std::string> args{"req", "-new"};
    args.insert(args.end(), std::begin(EC_KEY), std::end(EC_KEY));
    args.insert(args.end(), {"-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
    run_openssl(args);
    run_openssl({"x509", "-req", "-in", base + ".csr", "-CA", dir + "/" + ca + ".crt", "-CAkey",
                 dir + "/" + ca + ".key", "-CAcreateserial", "-out", base + ".crt", "-days", "825",
                 "-extfile", base + ".ext"});
}

struct PkiHolder {
    TestPki pki;
    PkiHolder()
    {
        const std::string dir = make_temp_dir("norvo-pki");
        pki.dir = dir;
        make_ca(dir, "ca", "/CN=Norvo Test CA");
        make_ca(dir, "other-ca", "/CN=Untrusted Test CA");
        // Each of the two bad certificates differs from the good one in a single respect:
        // "untrusted" has the right names but another issuer, "wrong-host" the right issuer but
        // another name. A refusal therefore points to one particular check.
        make_server_cert(dir, "server", "ca", "IP:127.0.0.1,DNS:localhost");
        make_server_cert(dir, "untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost");
        make_server_cert(dir, "wrong-host", "ca", "DNS:autre-hote.example");
        pki.ca_file = dir + "/ca.crt";
        pki.server_cert = dir + "/server.crt";
        pki.server_key = dir + "/server.key";
        pki.untrusted_cert = dir + "/untrusted.crt";
        pki.untrusted_key = dir + "/untrusted.key";
        pki.wrong_host_cert = dir + "/wrong-host.crt";
        pki.wrong_host_key = dir + "/wrong-host.key";
    }
    ~PkiHolder()
    {
        // The error_code overload ignores a failed removal instead of throwing out of a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(pki.dir, ec);
    }
    PkiHolder(const PkiHolder &) = delete;
    PkiHolder &operator=(const PkiHolder &) = delete;
};

std::string lower(std::string s)
{
    for (char &ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

}  // namespace

// The static is built on the first call, even with several threads, and destroyed at program exit.
// If building it throws, the next call tries again.
const TestPki &test_pki()
{
    static const PkiHolder holder;
    return holder.pki;
}

// When a header occurs more than once, the first one logged wins.
std::string LoggedRequest::header(const std::string &name) const
{
    const std::string wanted = lower(name);
    for (const auto &[n, v] : headers)
        if (lower(n) == wanted)
            return v;
    return "";
}

LocalServer::LocalServer(Mode mode) : tls_(mode != Mode::Http)
{
    std::vector<std::string> args{"/usr/bin/python3", NORVO_TEST_SUPPORT_DIR "/http_server.py"};
    if (tls_) {
        const TestPki &pki = test_pki();
        const bool wrong = mode == Mode::HttpsWrongHost;
        const bool untrusted = mode == Mode::HttpsUntrusted;
        args.insert(args.end(), {"--cert", wrong ? pki.wrong_host_cert : untrusted ? pki.untrusted_cert : pki.server_cert,
                                 "--key", wrong ? pki.wrong_host_key : untrusted ? pki.untrusted_key : pki.server_key});
    }
    dir_ = make_temp_dir("norvo-server");
    const std::string port_file = dir_ + "/port";
    args.insert(args.end(), {"--port-file", port_file, "--routes", dir_ + "/routes.json",
                             "--log", dir_ + "/requests.log"});
    // Written before the child starts, so the script finds a valid file, at first an empty JSON
    // object.
    write_routes();
    pid_ = spawn(args, true);

    // The script writes the port file only once the socket listens.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (port_ == 0) {
        const std::string text = read_file(port_file);
        if (!text.empty()) {
            port_ = std::atoi(text.c_str());
            break;
        }
        int status = 0;
        const bool exited = waitpid(pid_, &status, WNOHANG) == pid_;
        // A constructor that throws gets no destructor call, so the child and the folder are
        // cleaned up here. When the child has exited, waitpid() has already reaped it and its PID
        // may belong to another process, hence no stop_process().
        if (exited || Clock::now() >= deadline) {
            if (!exited)
                stop_process(pid_);
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            throw std::runtime_error(exited ? "the test HTTP server exited at start"
                                            : "the test HTTP server did not start in time");
        }
        std::this_thread::sleep_for(POLL_STEP);
    }
}

LocalServer::~LocalServer()
{
    // The child goes first, so it cannot write to the folder while that is being deleted.
    if (pid_ > 0)
        stop_process(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void LocalServer::set_route(const std::string &path, const Route &route)
{
    // An array of [name, value] pairs keeps the order and allows the same name twice, which a JSON
    // object would not.
    nlohmann::json headers = nlohmann::json::array();
    for (const auto &[n, v] : route.headers)
        headers.push_back({n, v});
    // The body travels as hex so that any bytes, not only UTF-8, can be served.
    static constexpr char hex[] = "0123456789abcdef";
    std::string body_hex;
    for (const unsigned char c : route.body) {
        body_hex += hex[c >> 4];
        body_hex += hex[c & 0xF];
    }
    // A second call for the same path replaces the earlier route; the whole table is then written
    // again.
    routes_[path] = {{"status", route.status}, {"body_hex", body_hex}, {"headers", headers},
                     {"delay_ms", route.delay_ms}, {"hang", route.hang}};
    write_routes();
}

// Written beside and renamed over, so the server never reads half a file.
void LocalServer::write_routes() const
{
    const std::string path = dir_ + "/routes.json";
    write_file(path + ".tmp", routes_.dump());
    // Renaming replaces the target in one step only within one file system, which the shared
    // folder guarantees.
    std::filesystem::rename(path + ".tmp", path);
}

std::string LocalServer::base_url() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<LoggedRequest> LocalServer::requests() const
{
    std::vector<LoggedRequest> out;
    std::istringstream log(read_file(dir_ + "/requests.log"));
    std::string line;
    while (std::getline(log, line)) {
        // With exceptions off, a line that does not parse, such as one still being written, comes
        // back as discarded and is skipped.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            continue;
        LoggedRequest r;
        r.method = j.value("method", "");
        r.path = j.value("path", "");
        r.body = j.value("body", "");
        for (const auto &h : j.value("headers", nlohmann::json::array()))
            if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string())
                r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        out.push_back(std::move(r));
    }
    return out;
}

// The old value is copied because setenv() may invalidate the pointer from getenv(). Objects for
// the same name must be destroyed in reverse order, or an outdated value is restored.
ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name)
{
    if (const char *old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char *name, std::nullptr_t) : name_(name)
{
    if (const char *old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    // had_ separates a variable that was set but empty, which becomes empty again, from one that
    // did not exist.
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace norvo::test
