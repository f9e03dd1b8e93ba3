// Stands for a libcurl that refuses one option, as one older than 7.85.0
// refuses CURLOPT_PROTOCOLS_STR: its soname is libcurl.so.4, so a program linked
// with it gets it from dlopen("libcurl.so.4"). Every call goes to the system's
// libcurl except curl_easy_setopt of the option named (by number) in
// NORVO_TEST_REFUSED_CURLOPT, which fails with CURLE_UNKNOWN_OPTION.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

void *real_symbol(const char *name)
{
    static void *const lib = dlopen(NORVO_SYSTEM_CURL, RTLD_NOW | RTLD_LOCAL);
    void *symbol = lib ? dlsym(lib, name) : nullptr;
    if (!symbol)
        std::abort();
    return symbol;
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(real_symbol(name));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return real<decltype(&curl_global_init)>("curl_global_init")(flags); }
CURL *curl_easy_init() { return real<decltype(&curl_easy_init)>("curl_easy_init")(); }
CURLcode curl_easy_perform(CURL *c) { return real<decltype(&curl_easy_perform)>("curl_easy_perform")(c); }
void curl_easy_cleanup(CURL *c) { real<decltype(&curl_easy_cleanup)>("curl_easy_cleanup")(c); }
const char *curl_easy_strerror(CURLcode code)
{
    return real<decltype(&curl_easy_strerror)>("curl_easy_strerror")(code);
}
curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
    return real<decltype(&curl_slist_append)>("curl_slist_append")(list, text);
}
void curl_slist_free_all(curl_slist *list) { real<decltype(&curl_slist_free_all)>("curl_slist_free_all")(list); }

CURLcode curl_easy_getinfo(CURL *c, CURLINFO info, ...)
{
    va_list ap;
    va_start(ap, info);
    void *out = va_arg(ap, void *);  // every CURLINFO takes one pointer
    va_end(ap);
    return real<decltype(&curl_easy_getinfo)>("curl_easy_getinfo")(c, info, out);
}

CURLcode curl_easy_setopt(CURL *c, CURLoption option, ...)
{
    if (const char *refused = std::getenv("NORVO_TEST_REFUSED_CURLOPT"); refused && std::atoi(refused) == option)
        return CURLE_UNKNOWN_OPTION;
    const auto setopt = real<decltype(&curl_easy_setopt)>("curl_easy_setopt");
    va_list ap;
    va_start(ap, option);
    CURLcode result;
    // The argument's type follows from the option's number range.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = setopt(c, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = setopt(c, option, va_arg(ap, void *));
    else if (option < CURLOPTTYPE_OFF_T)
        result = setopt(c, option, va_arg(ap, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = setopt(c, option, va_arg(ap, curl_off_t));
    else
        result = setopt(c, option, va_arg(ap, void *));
    va_end(ap);
    return result;
}
}
