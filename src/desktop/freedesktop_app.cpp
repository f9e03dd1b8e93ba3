// The methods of org.freedesktop.Application, turned into the same starts a
// later command line hands over.
#include "desktop/freedesktop_app.h"

#include <gio/gio.h>

#include <cctype>

#include "common/text.h"
#include "provisioning/provisioning.h"

namespace norvo {

namespace {

// The argument types here must match the formats answer_application_call() unpacks with; change
// both together.
constexpr const char *INTERFACE_XML = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
    <method name="Open">
      <arg name="uris" type="as" direction="in"/>
      <arg name="platform_data" type="a{sv}" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg name="action_name" type="s" direction="in"/>
      <arg name="parameter" type="av" direction="in"/>
      <arg name="platform_data" type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char *INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";

// Returns -1 for a character that is no hexadecimal digit, which percent_decoded() uses to
// recognise a bad escape.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 3986 decoding: "%XY" is the byte XY; a bad escape stays as written.
std::string percent_decoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text before they are read. "%2B33" gives "+33", while
        // "5%2" stays as it is.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Only the address is lowered, so the scheme must be passed in lower case, with its colon:
// "TEL:100" matches "tel:". The cast is needed because tolower() is undefined for negative char
// values.
bool has_scheme(std::string_view uri, std::string_view scheme)
{
    if (uri.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i])
            return false;
    return true;
}

// A user part made only of what a phone number holds, visual separators included.
bool is_phone_number(std::string_view user)
{
    if (user.empty())
        return false;
    for (const char c : user)
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' || c == '.' || c == '(' ||
              c == ')' || c == ' '))
            return false;
    return true;
}

// What a call address dials, without its scheme, parameters and headers;
// empty when it names nothing to dial.
std::string number_of_call_uri(std::string_view uri)
{
    std::string_view rest;
    bool tel = false;
    if (has_scheme(uri, "tel:")) {
        rest = uri.substr(4);
        tel = true;
    } else if (has_scheme(uri, "sips:")) {
        rest = uri.substr(5);
    } else if (has_scheme(uri, "sip:")) {
        rest = uri.substr(4);
    } else {
        return {};
    }
    // The cut comes before the decoding, so an escaped ";" or "?" stays part of the address
    // instead of ending it. "sip:100@host;transport=tcp" leaves "100@host".
    rest = rest.substr(0, rest.find_first_of(";?"));
    const std::string decoded = percent_decoded(rest);
    // A number keeps its visual separators, as a number typed on the command
    // line does: the dial pad shows it as written, and the call cleans it.
    auto dialable = [](const std::string &number) {
        // Two conditions: nothing but phone characters, and something left once
        // clean_dialed_number() has run.
        return is_phone_number(number) && !clean_dialed_number(number).empty() ? number : std::string{};
    };
    if (tel)
        return dialable(decoded);
    const std::size_t at = decoded.find('@');
    const std::string user = decoded.substr(0, at);
    // "100@host" dials "100" and drops the host. Without an "@" the text must itself be a number,
    // so "sip:alice" gives nothing.
    if (at == std::string::npos || is_phone_number(user))
        return dialable(user);
    // A user part that is not a number keeps its host, as in "alice@host"; "alice@" has no host
    // and is refused.
    return decoded.size() > at + 1 ? decoded : std::string{};
}

// Takes both "as" and "av" arrays: a child that is a variant is unwrapped first. Values that are
// not strings are left out, so the result can be shorter than the array.
std::vector<std::string> strings_of(GVariant *array)
{
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    while (GVariant *child = g_variant_iter_next_value(&iter)) {
        // Either branch yields a reference of its own, so value and child are both released below.
        GVariant *value = g_variant_is_of_type(child, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(child)
                                                                               : g_variant_ref(child);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            out.emplace_back(g_variant_get_string(value, nullptr));
        g_variant_unref(value);
        g_variant_unref(child);
    }
    return out;
}

// Replying consumes the invocation, so the caller must not answer it again.
void refuse(GDBusMethodInvocation *invocation, const std::string &message)
{
    g_dbus_method_invocation_return_dbus_error(invocation, INVALID_ARGS, message.c_str());
}

}  // namespace

// No value means the request is refused; one bad address refuses the whole list, even after good
// ones. {"tel:100", "sip:200@host"} gives {"--dial", "100"}: the second address is checked but not
// dialled.
std::optional<std::vector<std::string>> arguments_for_uris(const std::vector<std::string> &uris)
{
    if (uris.empty())
        return std::nullopt;
    std::vector<std::string> args;
    bool dialing = false;
    for (const std::string &uri : uris) {
        if (has_scheme(uri, "norvo-telecom:")) {
            // A provisioning link is passed on whole and undecoded, and does not count as the
            // address to dial.
            args.push_back(uri);
            continue;
        }
        const std::string number = number_of_call_uri(uri);
        if (number.empty())
            return std::nullopt;
        // One call at a time: the first address is the one dialled.
        if (!dialing)
            args.insert(args.end(), {"--dial", number});
        dialing = true;
    }
    return args;
}

// An empty list and no value differ: "show" succeeds with no arguments, while no value is answered
// with an error. "dial" with {"100"} gives {"--dial", "100"}; a missing, empty or second parameter
// is refused.
std::optional<std::vector<std::string>> arguments_for_action(std::string_view action,
                                                             const std::vector<std::string> &parameters)
{
    if (action == "show")
        return std::vector<std::string>{};
    if ((action == "dial" || action == "tab") && parameters.size() == 1 && !parameters[0].empty())
        return std::vector<std::string>{"--" + std::string(action), parameters[0]};
    return std::nullopt;
}

const char *application_interface_xml()
{
    return INTERFACE_XML;
}

// A key that is absent or not a string leaves its field at the default. The "&s" format lends a
// pointer into platform_data, so the text must be used while that variant is alive.
Activation activation_from_platform_data(GVariant *platform_data)
{
    Activation activation;
    const gchar *text = nullptr;
    if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &text))
        activation.startup_id = text;
    if (g_variant_lookup(platform_data, "activation-token", "&s", &text))
        activation.token = text;
    return activation;
}

// The invocation gets one answer on each path: the unknown method's error, refuse() when no
// arguments came out, or the empty reply once the start is queued.
void answer_application_call(const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                             HandedArguments &handed)
{
    const std::string_view name(method);
    std::optional<std::vector<std::string>> args;
    GVariant *platform_data = nullptr;
    if (name == "Activate") {
        // The "@" formats return new references, released further down; the "&s" used for the
        // action name only borrows from parameters.
        g_variant_get(parameters, "(@a{sv})", &platform_data);
        args = std::vector<std::string>{};
    } else if (name == "Open") {
        GVariant *uris = nullptr;
        g_variant_get(parameters, "(@as@a{sv})", &uris, &platform_data);
        args = arguments_for_uris(strings_of(uris));
        if (!args) {
            std::string listed;
            // The array is read again because the refusal carries no addresses; an empty array is
            // reported as "aucune".
            for (const std::string &uri : strings_of(uris))
                listed += (listed.empty() ? "" : ", ") + uri;
            refuse(invocation, "Adresse non prise en charge : " + (listed.empty() ? "aucune" : listed) +
                                   " (sip:, tel: ou norvo-telecom: attendu).");
        }
        g_variant_unref(uris);
    } else if (name == "ActivateAction") {
        const gchar *action = nullptr;
        GVariant *parameter = nullptr;
        g_variant_get(parameters, "(&s@av@a{sv})", &action, &parameter, &platform_data);
        args = arguments_for_action(action, strings_of(parameter));
        if (!args)
            refuse(invocation, std::string("Action inconnue ou incomplète : ") + action + ".");
        g_variant_unref(parameter);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "Méthode inconnue");
        // Leaving here skips the final release, as platform_data has not been unpacked yet.
        return;
    }
    if (args) {
        // The start is queued before the reply, so a caller that has its answer knows the request
        // was handed over. platform_data is still held while its fields are read.
        handed.push({std::move(*args), activation_from_platform_data(platform_data)});
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    g_variant_unref(platform_data);
}

}  // namespace norvo
