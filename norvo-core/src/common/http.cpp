#include "common/http.h"

#include <dlfcn.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace norvo {
namespace {

// libcurl, loaded with the first request rather than with the program: it and
// the libraries it links (Kerberos, LDAP, SSH, RTMP and more) would cost the
// window tens of milliseconds before its first frame.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The loaded library, initialised once (curl_global_init is not thread-safe);
// null when it cannot be loaded. Never unloaded.
const Curl *curl_library()
{
    static const Curl *const loaded = []() -> const Curl * {
        void *lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return nullptr;
        static Curl curl;
        bool found = true;
        auto bind = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            found = found && fn != nullptr;
        };
        bind(curl.global_init, "curl_global_init");
        bind(curl.easy_init, "curl_easy_init");
        bind(curl.easy_setopt, "curl_easy_setopt");
        bind(curl.easy_perform, "curl_easy_perform");
        bind(curl.easy_getinfo, "curl_easy_getinfo");
        bind(curl.easy_cleanup, "curl_easy_cleanup");
        bind(curl.easy_strerror, "curl_easy_strerror");
        bind(curl.slist_append, "curl_slist_append");
        bind(curl.slist_free_all, "curl_slist_free_all");
        if (!found || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return nullptr;
        return &curl;
    }();
    return loaded;
}

struct CurlEasyCleanup {
    const Curl *curl;
    void operator()(CURL *c) const { curl->easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
    const Curl *curl;
    void operator()(curl_slist *l) const { curl->slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

enum class Method { Get, Post };

size_t append_body(char *data, size_t size, size_t count, void *userdata)
{
    try {
        static_cast<std::string *>(userdata)->append(data, size * count);
        return size * count;
    } catch (const std::bad_alloc &) {
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
}

// Runs after curl has loaded the system's roots into the context's store, so the
// extra certificates add to them instead of replacing them. A file that cannot
// be read adds nothing and the request goes on with the system's roots alone.
CURLcode add_extra_roots(CURL *, void *ssl_ctx, void *userdata)
{
    const char *path = static_cast<const char *>(userdata);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(ssl_ctx));
    if (store && X509_STORE_load_file(store, path) != 1)
        ERR_clear_error();  // leave nothing queued for curl to report later
    return CURLE_OK;
}

bool has_line_break(const std::string &s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

// The cause of a transport failure, in French, to follow a caller's prefix.
std::string describe_curl_failure(const Curl &curl, CURLcode code, long verify_result, const char *detail)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "protocole non pris en charge";
    case CURLE_URL_MALFORMAT:
        return "adresse invalide";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "serveur mandataire introuvable";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "nom d'hôte introuvable";
    case CURLE_COULDNT_CONNECT:
        return "connexion refusée";
    case CURLE_OPERATION_TIMEDOUT:
        return "délai d'attente dépassé";
    case CURLE_SSL_CONNECT_ERROR:
        return "échec de la négociation TLS";
    case CURLE_PEER_FAILED_VERIFICATION:
        // A refused chain leaves OpenSSL's reason in the verify result. curl
        // compares the certificate's names with the host before it records that
        // result, so a name mismatch leaves it at OK or at curl's "unknown" mark.
        if (verify_result == X509_V_OK || verify_result == X509_V_ERR_UNSPECIFIED)
            return "le nom du serveur ne correspond pas à son certificat";
        if (verify_result == X509_V_ERR_CERT_HAS_EXPIRED)
            return "certificat du serveur expiré";
        return "certificat du serveur non reconnu";
    case CURLE_SSL_CACERT_BADFILE:
        return "certificats de confiance illisibles";
    case CURLE_TOO_MANY_REDIRECTS:
        return "trop de redirections";
    case CURLE_GOT_NOTHING:
        return "le serveur a fermé la connexion sans répondre";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return "connexion interrompue";
    case CURLE_PARTIAL_FILE:
        return "réponse incomplète du serveur";
    case CURLE_WEIRD_SERVER_REPLY:
        return "réponse du serveur illisible";
    case CURLE_OUT_OF_MEMORY:
        return "mémoire insuffisante";
    default:
        break;
    }
    const char *text = detail && *detail ? detail : curl.easy_strerror(code);
    return std::string("échec de la requête HTTP (") + text + ")";
}

Result<HttpResponse> perform(const HttpRequest &request, Method method, const std::string *body)
{
    const Curl *lib = curl_library();
    if (!lib)
        return Failure{"bibliothèque libcurl introuvable : impossible de faire une requête HTTP"};
    const Curl &curl = *lib;
    CurlEasy easy(curl.easy_init(), {lib});
    if (!easy)
        return Failure{"impossible de préparer la requête HTTP"};
    CURL *c = easy.get();

    // curl sends "Name;" as a header with an empty value; "Name:" would remove it.
    CurlSlist headers(nullptr, {lib});
    for (const auto &[name, value] : request.headers) {
        if (name.empty() || has_line_break(name) || has_line_break(value))
            return Failure{"en-tête HTTP invalide : " + name};
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist *head = curl.slist_append(headers.get(), line.c_str());
        if (!head)
            return Failure{"mémoire insuffisante"};  // the list so far is still ours
        if (!headers)
            headers.reset(head);  // later appends return this same head
    }

    HttpResponse response;
    char error_text[CURL_ERROR_SIZE] = {};
    curl.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    // What keeps the request to HTTP(S) and the server verified: a library
    // that refuses one of these (older than 7.85.0 for the protocol lists)
    // must not run the request without it.
    const bool guarded = curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                         curl.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                         curl.easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
                         curl.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                         curl.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!guarded)
        return Failure{"bibliothèque libcurl trop ancienne (7.85.0 ou plus récente requise) : requête HTTP refusée"};
    curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms > 0 ? request.connect_timeout_ms : 0L);
    curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms > 0 ? request.total_timeout_ms : 0L);
    curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl.easy_setopt(c, CURLOPT_WRITEDATA, &response.body);

    const std::string extra_ca = [] {
        const char *v = std::getenv("NORVO_EXTRA_CA_FILE");
        return std::string(v ? v : "");
    }();
    if (!extra_ca.empty()) {
        curl.easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
        curl.easy_setopt(c, CURLOPT_SSL_CTX_DATA, extra_ca.c_str());
    }

    if (method == Method::Post) {
        curl.easy_setopt(c, CURLOPT_POST, 1L);
        curl.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl.easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    }

    const CURLcode code = curl.easy_perform(c);
    if (code != CURLE_OK) {
        long verify_result = X509_V_OK;
        curl.easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify_result);
        return Failure{describe_curl_failure(curl, code, verify_result, error_text)};
    }
    curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status >= 400)
        return Failure{"le serveur a répondu avec le statut HTTP " + std::to_string(response.status)};
    return response;
}

// Nothing thrown below may reach the caller: the contract is a Result.
Result<HttpResponse> perform_safely(const HttpRequest &request, Method method, const std::string *body)
{
    try {
        return perform(request, method, body);
    } catch (const std::bad_alloc &) {
        return Failure{"mémoire insuffisante"};
    } catch (const std::exception &e) {
        return Failure{std::string("échec de la requête HTTP (") + e.what() + ")"};
    }
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest &request)
{
    return perform_safely(request, Method::Get, nullptr);
}

Result<HttpResponse> http_post(const HttpRequest &request, const std::string &body)
{
    return perform_safely(request, Method::Post, &body);
}

}  // namespace norvo
