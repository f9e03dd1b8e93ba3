// The engine bridge without a running engine: event conversion, queue
// replacement, the incoming-call hook and the signatures.
#include <gtest/gtest.h>

#include <atomic>

#include "sip/sip.h"

using namespace norvo;
using std::chrono::milliseconds;

namespace {

// A fresh queue without starting an engine: an empty line list reports its error.
SipEventReceiver fresh_queue()
{
    SipEventReceiver rx = start_engine("", {}, "", "");
    // The error is taken out here, so the first event a test receives is one it caused itself.
    auto first = rx.recv_for(milliseconds(1000));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return the receiver.
    EXPECT_TRUE(first && std::holds_alternative<SipEvent::RegisterFailed>(first->kind));
    return rx;
}

}  // namespace

TEST(SipBridge, EngineCallbacksBecomeTypedEvents)
{
    SipEventReceiver rx = fresh_queue();
    // The arguments are the kind, the line, the call id and two texts. What the texts carry
    // depends on the kind: a message here, peer and name for an outgoing call, a reason for a
    // closed one.
    sip_detail::on_c_event(1, 2, "", "Enregistrement…", "x");
    sip_detail::on_c_event(3, -4, nullptr, nullptr, nullptr);
    sip_detail::on_c_event(11, 1, "c7", "sip:200@pbx", "Accueil");
    sip_detail::on_c_event(13, 0, "c7", "sip:200@pbx", "Ligne 1 · G722 · SRTP");
    sip_detail::on_c_event(14, 0, "c7", "Raccroché", "dropped");
    sip_detail::on_c_event(12, 0, "c7", "x", "y");
    // The byte 0xff cannot occur in UTF-8. It becomes the replacement character, bytes ef bf bd,
    // and the text around it is kept.
    sip_detail::on_c_event(20, 0, "", "bad \xff byte", "");
    // Kind 99 arrives as a Log holding its first text, just as kind 20 does, rather than being
    // dropped.
    sip_detail::on_c_event(99, 0, "", "other", "");
    sip_detail::on_c_event(19, 0, "c7", "488 Not Acceptable Here", "resume");
    sip_detail::on_c_event(21, 0, "", "101", "ringing;uri=sip:102@pbx");

    // Events must come out in the order they were put in. value() throws if none arrives within a
    // second and std::get throws on another kind, so one event lost or out of place ends the test
    // there. The kind is returned by value and so outlives the temporary event.
    auto next = [&] { return rx.recv_for(milliseconds(1000)).value().kind; };
    auto e1 = std::get<SipEvent::Registering>(next());
    EXPECT_EQ(e1.line, 2u);
    EXPECT_EQ(e1.msg, "Enregistrement…");
    auto e2 = std::get<SipEvent::RegisterFailed>(next());
    EXPECT_EQ(e2.line, 0u);    // a negative line becomes 0, a null text ""
    EXPECT_EQ(e2.err, "");
    auto e3 = std::get<SipEvent::CallOutgoing>(next());
    EXPECT_EQ(e3.call, "c7");
    EXPECT_EQ(e3.line, 1u);
    EXPECT_EQ(e3.peer, "sip:200@pbx");
    EXPECT_EQ(e3.name, "Accueil");
    EXPECT_EQ(std::get<SipEvent::CallEstablished>(next()).codec_info, "Ligne 1 · G722 · SRTP");
    EXPECT_EQ(std::get<SipEvent::CallClosed>(next()).reason, "Raccroché");
    EXPECT_EQ(std::get<SipEvent::CallRinging>(next()).call, "c7");
    EXPECT_EQ(std::get<SipEvent::Log>(next()).text, "bad \xef\xbf\xbd byte");
    EXPECT_EQ(std::get<SipEvent::Log>(next()).text, "other");
    // What a notice is about and a lamp's state travel in the second text.
    EXPECT_EQ(std::get<SipEvent::CallNotice>(next()).what, SipEvent::CallNotice::What::ResumeRefused);
    auto lamp = std::get<SipEvent::Presence>(next());
    EXPECT_EQ(lamp.number, "101");
    EXPECT_EQ(lamp.state, PresenceState::Ringing);
    EXPECT_EQ(lamp.caller.uri, "sip:102@pbx");
}

TEST(SipBridge, NewStartReplacesTheQueue)
{
    SipEventReceiver old_rx = fresh_queue();
    SipEventReceiver new_rx = fresh_queue();
    // The callback names no receiver: it posts to whichever queue the latest start_engine call set
    // up.
    sip_detail::on_c_event(15, 0, "", "AES_CM_128_HMAC_SHA1_80", "");
    EXPECT_EQ(std::get<SipEvent::MediaEncrypted>(new_rx.recv_for(milliseconds(1000))->kind).info,
              "AES_CM_128_HMAC_SHA1_80");
    // The old receiver had its own start error removed by fresh_queue, so anything found here
    // would be the new engine's event delivered to the wrong queue. Being disconnected tells its
    // reader that nothing more will come.
    EXPECT_FALSE(old_rx.try_recv().has_value());
    EXPECT_TRUE(old_rx.disconnected());
}

TEST(SipBridge, IncomingHookRunsOnceBeforeTheEvent)
{
    SipEventReceiver rx = fresh_queue();
    // The hook captures nothing and reaches its data through these statics. event_visible_in_hook
    // starts as true, so a hook that never ran would fail the check below.
    static std::atomic<int> runs{0};
    static SipEventReceiver *seen_rx = nullptr;
    static bool event_visible_in_hook = true;
    seen_rx = &rx;
    set_incoming_hook([] {
        ++runs;
        // This would also take the event out of the queue if it were already there, and the
        // receive after the call would then find nothing.
        event_visible_in_hook = seen_rx->try_recv().has_value();
    });
    // Adding 100 tells the outcomes apart: the count is 1 if only the first hook ran, 100 if the
    // second replaced it and 101 if both ran.
    set_incoming_hook([] { runs += 100; });   // later installs change nothing

    sip_detail::on_c_event(10, 1, "c1", "sip:300@pbx", "Ventes");
    // The count is read straight after the callback with no waiting, so the hook has to run inside
    // on_c_event itself.
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(event_visible_in_hook);
    auto e = std::get<SipEvent::CallIncoming>(rx.recv_for(milliseconds(1000))->kind);
    EXPECT_EQ(e.name, "Ventes");
    sip_detail::on_c_event(11, 1, "c2", "sip:300@pbx", "");   // outgoing calls do not run it
    EXPECT_EQ(runs.load(), 1);
}

TEST(SipBridge, Signatures)
{
    // RFC 4231, test case 2.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The length 3 keeps the NUL inside the string. Such a text signs like an empty one, not like
    // "a", the part before the NUL.
    EXPECT_EQ(hmac_sha256_hex("k", std::string("a\0b", 3)), hmac_sha256_hex("k", ""));
    // The last argument is the key and the signed text is user@domain:number. The number is
    // written in plain decimal, with its minus sign if it has one.
    EXPECT_EQ(sms_auth_token("201", "pbx.example", -5, "ha1"), hmac_sha256_hex("ha1", "201@pbx.example:-5"));
    EXPECT_EQ(sms_auth_token("201", "pbx.example", 1700000000, "ha1"),
              hmac_sha256_hex("ha1", "201@pbx.example:1700000000"));
}

TEST(SipBridge, PresenceTextBecomesTheLampAndTheCaller)
{
    // The word before the first semicolon sets the lamp, and an empty or unlisted word gives
    // Unknown. What follows is read as key=value fields describing the caller.
    const struct { const char *extra; PresenceState state; const char *caller_uri; } cases[] = {
        {"available", PresenceState::Available, ""},
        {"busy", PresenceState::Busy, ""},
        {"unknown", PresenceState::Unknown, ""},
        {"", PresenceState::Unknown, ""},
        {"glowing", PresenceState::Unknown, ""},
        {"ringing", PresenceState::Ringing, ""},
        {"ringing;uri=sip:102@pbx.example;call-id=a%3Bb", PresenceState::Ringing, "sip:102@pbx.example"},
        {"ringing;uri", PresenceState::Ringing, ""},  // a damaged caller is dropped, the lamp kept
    };
    for (const auto &c : cases) {
        const SipEvent::Presence p = parse_presence("101", c.extra);
        EXPECT_EQ(p.number, "101");
        EXPECT_EQ(p.state, c.state) << c.extra;
        EXPECT_EQ(p.caller.uri, c.caller_uri) << c.extra;
    }
    // The fields are split before their percent codes are decoded. In the other order the %3B in
    // the call id would become a separator and leave only "a".
    EXPECT_EQ(parse_presence("101", "ringing;name=B%25o;call-id=a%3Bb").caller.call_id, "a;b");
}
