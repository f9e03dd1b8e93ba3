/*
 * Turns SIP events and lists of call ids into one-line text. dump_event picks a formatter by the
 * event's variant, and most of them chain fields onto a Fields builder whose done() closes the
 * braces. Strings taken from events pass through quote_text, which escapes quotes, backslashes and
 * control characters, so a line break inside a message cannot split the output. Nothing is kept
 * between calls.
 */
#include "smoke/event_dump.h"

#include <cstdio>

#include "common/result.h"
#include "common/text.h"

namespace norvo {

namespace {

// Builds one record in a single chained expression, with fields in call order:
// Fields("CallRinging").text("call", "a").done() gives CallRinging { call: "a" }.
class Fields {
public:
    explicit Fields(std::string_view name) : out_(name) { out_ += " { "; }
    Fields &text(std::string_view name, std::string_view value) { return field(name, quote_text(value)); }
    Fields &number(std::string_view name, unsigned value) { return field(name, std::to_string(value)); }
    // Returns a new string and leaves out_ without the closing brace.
    std::string done() { return out_ + " }"; }

private:
    // Expects a value that is already formatted: text() quotes it first, while number() passes
    // bare digits. The returned reference is to this object, so a chain on a temporary must end
    // within the same expression.
    Fields &field(std::string_view name, const std::string &value)
    {
        // The separator goes before every field but the first, so done() has no trailing comma to
        // remove.
        if (!first_)
            out_ += ", ";
        first_ = false;
        out_.append(name).append(": ").append(value);
        return *this;
    }
    std::string out_;
    bool first_ = true;
};

}  // namespace

// Reads whole code points rather than bytes, so the control range 0x80 to 0x9F is tested on
// characters and not on the bytes that encode others.
std::string quote_text(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        // Moves i past the character it reads. The loop has no increment of its own and relies on
        // this to advance.
        const char32_t c = next_code_point(text, i);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                // Copies the source bytes from start up to i, so the character is not encoded
                // again.
                out.append(text.substr(start, i - start));
            }
        }
    }
    return out + "\"";
}

// The visitor has no generic fallback, so an alternative added to SipEvent needs its own lambda
// here before this compiles. The lambdas must all return std::string, as std::visit requires one
// result type.
std::string dump_event(const SipEvent &event)
{
    return std::visit(
        overloaded{
            [](const SipEvent::Registering &e) { return Fields("Registering").number("line", e.line).text("msg", e.msg).done(); },
            [](const SipEvent::Registered &e) { return Fields("Registered").number("line", e.line).text("msg", e.msg).done(); },
            [](const SipEvent::RegisterFailed &e) {
                return Fields("RegisterFailed").number("line", e.line).text("err", e.err).done();
            },
            [](const SipEvent::CallIncoming &e) {
                return Fields("CallIncoming").text("call", e.call).number("line", e.line).text("peer", e.peer)
                    .text("name", e.name).done();
            },
            [](const SipEvent::CallOutgoing &e) {
                return Fields("CallOutgoing").text("call", e.call).number("line", e.line).text("peer", e.peer)
                    .text("name", e.name).done();
            },
            [](const SipEvent::CallRinging &e) { return Fields("CallRinging").text("call", e.call).done(); },
            [](const SipEvent::CallEstablished &e) {
                return Fields("CallEstablished").text("call", e.call).number("line", e.line).text("peer", e.peer)
                    .text("codec_info", e.codec_info).done();
            },
            [](const SipEvent::CallClosed &e) {
                return Fields("CallClosed").text("call", e.call).text("reason", e.reason).done();
            },
            [](const SipEvent::MediaEncrypted &e) { return Fields("MediaEncrypted").text("info", e.info).done(); },
            [](const SipEvent::TransferFailed &e) { return Fields("TransferFailed").text("reason", e.reason).done(); },
            [](const SipEvent::CallQuality &e) {
                // The figures are printed as the text quality_tooltip makes of them, not as
                // separate numbers.
                return Fields("CallQuality").text("call", e.call).text("tooltip", quality_tooltip(e.figures)).done();
            },
            [](const SipEvent::Log &e) { return "Log(" + quote_text(e.text) + ")"; },
            [](const SipEvent::AudioStatus &e) { return Fields("AudioStatus").text("problem", e.problem).done(); },
            [](const SipEvent::CallNotice &e) {
                using What = SipEvent::CallNotice::What;
                // Whatever is neither HoldRefused nor ResumeRefused prints as transfer, so a new
                // What value needs its own branch.
                const char *what = e.what == What::HoldRefused     ? "hold"
                                   : e.what == What::ResumeRefused ? "resume"
                                                                   : "transfer";
                return Fields("CallNotice").text("call", e.call).text("what", what).text("detail", e.detail).done();
            },
            [](const SipEvent::Presence &e) {
                // The last branch takes every state not tested above it.
                const char *state = e.state == PresenceState::Available ? "available"
                                    : e.state == PresenceState::Ringing ? "ringing"
                                    : e.state == PresenceState::Busy    ? "busy"
                                                                        : "unknown";
                // Only the caller's uri is printed from e.caller.
                return Fields("Presence").text("number", e.number).text("state", state)
                    .text("caller", e.caller.uri).done();
            },
        },
        event.kind);
}

// An empty list gives []. Ids are quoted, so a comma inside one cannot be taken for a separator.
std::string dump_call_list(const std::vector<std::string> &calls)
{
    std::string out = "[";
    for (size_t i = 0; i < calls.size(); ++i) {
        if (i)
            out += ", ";
        out += quote_text(calls[i]);
    }
    return out + "]";
}

}  // namespace norvo
