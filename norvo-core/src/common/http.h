// Blocking HTTP(S) client on libcurl. Server certificates are always verified
// against the system's roots plus the certificates of NORVO_EXTRA_CA_FILE.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace norvo {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value; sent in order
    long connect_timeout_ms = 10'000;
    long total_timeout_ms = 30'000;  // 0 = no total limit
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// GET and POST. A transport failure or a status of 400 or more fails with a French
// description of the cause (no prefix: callers add their own, e.g. "Impossible de
// joindre le serveur de configuration : "). Safe to call from any thread.
Result<HttpResponse> http_get(const HttpRequest &request);
Result<HttpResponse> http_post(const HttpRequest &request, const std::string &body);

}  // namespace norvo
