// Results of the facade's service operations (SMS, provisioning, push) as the
// JSON texts a front end reads: {"ok": true, …} or {"error": message, "ok": false}.
#include "mobile/core.h"

#include "common/json_write.h"

namespace norvo::mobile {

std::string failure_json(std::string_view message)
{
    return to_compact_json({{"error", message}, {"ok", false}});
}

std::string sms_list_json(const Result<SmsInbox> &result)
{
    if (!result.ok())
        return failure_json(result.error());
    nlohmann::json threads = nlohmann::json::array();
    for (const auto &t : result.value().threads)
        threads.push_back(nlohmann::json(to_json(t)));  // as a generic value: keys in byte order
    return to_compact_json({{"from_number", result.value().from_number}, {"ok", true}, {"threads", threads}});
}

std::string sms_send_json(const Result<std::monostate> &result)
{
    return result.ok() ? to_compact_json({{"ok", true}}) : failure_json(result.error());
}

std::string provision_json(const Result<std::vector<SipAccount>> &result)
{
    if (!result.ok())
        return failure_json(result.error());
    nlohmann::json accounts = nlohmann::json::array();
    for (const auto &a : result.value())
        accounts.push_back(nlohmann::json(to_json(a)));
    return to_compact_json({{"accounts", accounts}, {"ok", true}});
}

std::string request_each_line(const std::vector<SipAccount> &accounts, const LineRequest &request)
{
    if (accounts.empty())
        return failure_json("Aucun compte configuré");
    for (const auto &line : accounts) {
        const auto result = request(line);
        if (!result.ok())
            return failure_json(result.error());
    }
    return to_compact_json({{"ok", true}});
}

}  // namespace norvo::mobile
