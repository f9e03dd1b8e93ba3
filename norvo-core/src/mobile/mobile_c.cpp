// The C interface of the mobile facade, built into libnorvo_mobile.so. No C++
// exception may cross it: a failure to allocate gives false or NULL.
#include "norvo_mobile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mobile/mobile.h"

namespace {

// Building a string_view from a null pointer is undefined, so null becomes empty text. The view
// borrows the caller's buffer, which must stay valid until the call returns.
std::string_view text_or_empty(const char *text) { return text ? std::string_view(text) : std::string_view(); }

// A copy the caller releases with norvo_mobile_free.
char *to_c_text(const std::string &text)
{
    // One byte more than the text for the final NUL: "[]" takes three. malloc pairs with the free
    // in norvo_mobile_free.
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Runs both f and the copy inside the try, so an exception from either becomes NULL. An operation
// that merely fails, such as a refused SMS, still returns its JSON text with "ok": false.
template <class F>
char *text_result(F &&f) noexcept
{
    try {
        return to_c_text(f());
    } catch (...) {
        return nullptr;
    }
}

// False stands both for a refusal by f and for an exception; the caller can't tell them apart.
template <class F>
bool bool_result(F &&f) noexcept
{
    try {
        return f();
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" {

bool norvo_mobile_start(const char *ca_path, const char *lines_json)
{
    // A null lines_json is read as empty text, which is not valid JSON, so start returns false.
    return bool_result([&] { return norvo::mobile::start(std::string(text_or_empty(ca_path)), text_or_empty(lines_json)); });
}

void norvo_mobile_stop(void)
{
    bool_result([] {
        norvo::mobile::stop();
        // The value only satisfies bool_result, used here to stop exceptions; it is then dropped.
        return true;
    });
}

bool norvo_mobile_action(const char *json)
{
    return bool_result([&] { return norvo::mobile::action(text_or_empty(json)); });
}

char *norvo_mobile_state_json(void)
{
    return text_result([] { return norvo::mobile::state_json(); });
}

char *norvo_mobile_take_effects_json(void)
{
    return text_result([] { return norvo::mobile::take_effects_json(); });
}

void norvo_mobile_set_dnd(bool on)
{
    bool_result([on] {
        norvo::mobile::set_dnd(on);
        return true;
    });
}

char *norvo_mobile_sms_list(void)
{
    return text_result([] { return norvo::mobile::sms_list(); });
}

char *norvo_mobile_sms_send(const char *to, const char *text)
{
    // Capturing the pointers by reference is fine because text_result runs the lambda before it
    // returns.
    return text_result([&] { return norvo::mobile::sms_send(text_or_empty(to), text_or_empty(text)); });
}

char *norvo_mobile_provision(const char *link)
{
    return text_result([&] { return norvo::mobile::provision(text_or_empty(link)); });
}

char *norvo_mobile_push_register(const char *device, const char *token)
{
    return text_result([&] { return norvo::mobile::push_register(text_or_empty(device), text_or_empty(token)); });
}

char *norvo_mobile_push_unregister(const char *device)
{
    return text_result([&] { return norvo::mobile::push_unregister(text_or_empty(device)); });
}

// Accepts NULL, so a failed call's result can be passed here too.
void norvo_mobile_free(char *text) { std::free(text); }

}  // extern "C"
