// The call workspace driven by engine events through the running application:
// each control must end in the right engine command, in the same frame, and the
// workspace must show what fits the calls' states.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace norvo {
namespace {

using Commands = std::vector<std::string>;

// Tests play the engine's part by sending events, then read the labels drawn by the last frame or
// click one of them. The recorder only notes the commands the phone sends, so a call's state in
// the engine changes when a test sends the next event, not because a command went out. Tests that
// compare exact commands first call take_commands() to drop what the setup left behind.
class CallWorkspace : public test::ScreenTest {
protected:
    // An answered call placed by the user on line 1.
    void active_call(const std::string &id, const std::string &number)
    {
        // The order is that of a real call, placed and then answered. The first event goes to the
        // recorder alone; the second goes through the fixture's send(), after which tests read the
        // screen without drawing a frame themselves.
        rec.send({SipEvent::CallOutgoing{id, 0, "sip:" + number + "@pbx.example", ""}});
        send({SipEvent::CallEstablished{id, 0, "sip:" + number + "@pbx.example", "G722"}});
    }
    // For labels whose tail changes with the clock, such as a call's duration, where shown() with
    // a full text would depend on timing. With nothing drawn the answer is false.
    bool shown_starting(const std::string &prefix)
    {
        const auto &items = ui.ui().items;
        return std::any_of(items.begin(), items.end(), [&](const auto &i) { return i.first.starts_with(prefix); });
    }
};

TEST_F(CallWorkspace, TypedKeysAreDtmfOnlyDuringAConnectedCallAndOutsideFields)
{
    start();
    // ImGui reads input from its current context, so the test's context is selected first. The
    // characters are only queued there, and it takes the frame that follows to deliver them to the
    // application.
    auto type_keys = [this](const char *utf8) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        frame();
    };
    send({SipEvent::CallOutgoing{"c1", 0, "sip:102@pbx.example", ""}});
    type_keys("1");  // not connected yet: no DTMF
    EXPECT_TRUE(take_commands().empty());
    send({SipEvent::CallEstablished{"c1", 0, "sip:102@pbx.example", "G722"}});
    // The letter and the plus are no keypad keys and are dropped without disturbing their
    // neighbours: five typed characters give three commands, in typing order.
    type_keys("7#a+*");
    EXPECT_EQ(take_commands(), (Commands{"dtmf c1 7", "dtmf c1 #", "dtmf c1 *"}));
    EXPECT_EQ(rec.dtmf_tones, "7#*");
    EXPECT_FALSE(app->show_dtmf);  // with or without the keypad shown

    // Typed into the transfer field, digits are the target, not DTMF.
    click("Transférer");
    // What follows ## is part of an ImGui widget's identity but is not displayed, so this names a
    // field that has no visible label.
    ui.type_text("##transfer_target", "104");
    EXPECT_EQ(app->transfer_target, "104");
    EXPECT_TRUE(take_commands().empty());
}

TEST_F(CallWorkspace, IncomingCallIsAnsweredOrRefusedFromItsCard)
{
    start();
    // Line numbers count from 0 in events and from 1 on screen: index 1 here is LIGNE 2 below. The
    // number shown beside the name is the user part of the SIP address.
    send({SipEvent::CallIncoming{"c1", 1, "sip:5145550000@pbx.example", "Marie"}});
    EXPECT_TRUE(shown("APPEL ENTRANT SÉCURISÉ — LIGNE 2 (TLS + SRTP)"));
    EXPECT_TRUE(shown("Marie (5145550000)"));
    EXPECT_TRUE(shown("Afficheur CNAM vérifié · File principale"));
    EXPECT_FALSE(shown("VOS APPELS"));  // a single call needs no list

    // The count is taken just before the click so that stops made earlier, while the call came in,
    // do not matter.
    const int stops = rec.ringtone_stops;
    click("Répondre");
    EXPECT_EQ(take_commands(), Commands{"answer c1"});
    EXPECT_EQ(rec.ringtone_stops, stops + 1);  // effects carried out in the same frame

    // Answering only sent a command. With no CallEstablished from the engine the call is still
    // incoming, so its card and this button are still there to be tested.
    click("Refuser");
    EXPECT_EQ(take_commands(), Commands{"hangup c1"});
}

TEST_F(CallWorkspace, PlacedCallCanBeCancelledWhileDiallingOrRinging)
{
    start();
    send({SipEvent::CallOutgoing{"c1", 0, "sip:102@pbx.example", ""}});
    EXPECT_TRUE(shown("COMPOSITION EN COURS — LIGNE 1…"));
    EXPECT_TRUE(shown("Négociation TLS 5061 + SRTP SDES…"));
    send({SipEvent::CallRinging{"c1"}});
    EXPECT_TRUE(shown("SONNERIE EN COURS — LIGNE 1…"));
    EXPECT_FALSE(shown("Sourdine"));
    click("Annuler l'appel");
    EXPECT_EQ(take_commands(), Commands{"hangup c1"});
}

TEST_F(CallWorkspace, ActiveCallControlsSendTheirCommands)
{
    start();
    active_call("c1", "102");
    EXPECT_TRUE(shown("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)"));
    // The duration in the middle moves with time, so the text is matched by its start and by its
    // end, which carries the codec named in the CallEstablished event.
    const auto &items = ui.ui().items;
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const auto &i) {
        return i.first.starts_with("Durée ") && i.first.ends_with(" · G722 · AES_CM_128_HMAC_SHA1_80");
    }));
    take_commands();

    // The order of the rows matters: the mute button reads "Micro coupé" once clicked, and the
    // hold button reads "Reprendre", so the second label of each pair exists only after the first
    // was clicked. Mute commands carry no call id, while hold, resume and hangup name their call.
    const std::pair<const char *, const char *> steps[] = {
        {"Sourdine", "mute"},     {"Micro coupé", "unmute"},
        {"Attente", "hold c1"},   {"Reprendre", "resume c1"},
        {"Raccrocher et libérer la ligne", "hangup c1"},
    };
    for (const auto &[label, command] : steps) {
        // A label that is not on screen ends the test here, since the later rows depend on the
        // state this click leaves.
        ASSERT_TRUE(click(label));
        EXPECT_EQ(take_commands(), Commands{command}) << label;
    }
}

TEST_F(CallWorkspace, HeldCallShowsItsTitleAndTheRowStaysCentred)
{
    start();
    active_call("c1", "102");
    // No engine event follows, so the held title below shows that the click itself marks the call
    // as held.
    click("Attente");
    EXPECT_TRUE(shown("EN ATTENTE — LIGNE 1"));
    EXPECT_TRUE(shown_starting("Durée ") && shown("Reprendre"));
    // The five controls are centred as a group, like the hang-up button.
    const float row_centre = (item("Sourdine").min.x + item("Ajouter un appel").max.x) / 2;
    // The centre of a row is the middle between the left edge of its first button and the right
    // edge of its last: edges at 100 and 500 give 300. One pixel of difference is allowed for
    // rounding.
    EXPECT_NEAR(row_centre, centre_x("Raccrocher et libérer la ligne"), 1.0f);
}

TEST_F(CallWorkspace, DtmfKeypadSendsKeysToTheFocusedCall)
{
    start();
    active_call("c1", "102");
    take_commands();
    EXPECT_FALSE(shown("5##dtmf"));
    click("Clavier DTMF");
    EXPECT_TRUE(app->show_dtmf);
    // Each label is the key followed by ##dtmf, which keeps it apart from other widgets showing
    // the same character. For the # key this gives three # in a row.
    for (const char *key : {"5##dtmf", "*##dtmf", "###dtmf"})
        click(key);
    EXPECT_EQ(take_commands(), (Commands{"dtmf c1 5", "dtmf c1 *", "dtmf c1 #"}));
    EXPECT_EQ(rec.dtmf_tones, "5*#");
    click("Clavier DTMF");
    EXPECT_FALSE(app->show_dtmf);
}

TEST_F(CallWorkspace, BlindTransferNeedsANumberThenClosesItsPanel)
{
    start();
    active_call("c1", "102");
    take_commands();
    click("Transférer");
    ASSERT_TRUE(app->show_transfer);
    EXPECT_TRUE(shown("L'appel part tout de suite vers la personne choisie."));

    // Nothing to call: nothing sent, the panel stays.
    for (const char *typed : {"", "abc"}) {
        // The text is put straight into the application's state, so a frame must draw the panel
        // with it before the button is clicked.
        app->transfer_target = typed;
        frame();
        click("Transférer##panneau");
        EXPECT_TRUE(rec.commands.empty()) << typed;
        EXPECT_TRUE(app->show_transfer) << typed;
        EXPECT_EQ(app->transfer_target, typed);
        // Only typed text that holds no number gets the error.
        EXPECT_EQ(shown("Aucun numéro à composer : tapez des chiffres, *, # ou +, ou une adresse SIP."),
                  *typed != '\0')
            << typed;
    }

    // The loop leaves "abc" in the field, which must be gone before the real number is typed. The
    // dash in "10-3" is dropped on sending, giving 103.
    app->transfer_target.clear();
    ui.type_text("##transfer_target", "10-3");
    click("Transférer##panneau");
    EXPECT_EQ(take_commands(), Commands{"transfer c1 103"});
    EXPECT_FALSE(app->show_transfer);
    EXPECT_EQ(app->transfer_target, "");
}

TEST_F(CallWorkspace, AttendedTransferCallsFirstThenConnectsTheTwoCalls)
{
    start();
    active_call("c1", "102");
    take_commands();
    click("Transférer");
    click("Supervisé");
    EXPECT_EQ(app->transfer_mode, TransferMode::Attended);
    EXPECT_TRUE(shown("Votre correspondant est mis en attente pendant que vous parlez à la personne, puis cliquez "
                      "sur « Relier les deux appels »."));
    ui.type_text("##transfer_target", "103");
    ui.press_key(ImGuiKey_Enter);  // Enter submits like the button
    // The hold must come before the dial, so that the first correspondent is no longer on the line
    // when the second call starts.
    EXPECT_EQ(take_commands(), (Commands{"hold c1", "dial 103"}));
    EXPECT_FALSE(app->show_transfer);

    // While the consultation call rings there is nothing to connect yet.
    send({SipEvent::CallOutgoing{"c2", 0, "sip:103@pbx.example", ""}});
    EXPECT_TRUE(shown("VOS APPELS"));
    EXPECT_TRUE(shown("Composition…##c2"));
    EXPECT_FALSE(shown("DEUX APPELS EN COURS"));

    // With c1 held and c2 connected there are two calls to join. From here the list offers to
    // resume c1 alone, because c2 is the one being talked to.
    send({SipEvent::CallEstablished{"c2", 0, "sip:103@pbx.example", "G722"}});
    EXPECT_TRUE(shown("DEUX APPELS EN COURS"));
    EXPECT_TRUE(shown("Reprendre##c1"));  // the held call can be resumed from the list
    EXPECT_FALSE(shown("Reprendre##c2"));
    EXPECT_TRUE(shown("Raccrocher cet appel"));
    const float pair_centre = (item("Fusionner (conférence à 3)").min.x + item("Relier les deux appels").max.x) / 2;
    EXPECT_NEAR(pair_centre, centre_x("Raccrocher cet appel"), 1.0f);
    click("Relier les deux appels");
    EXPECT_EQ(take_commands(), Commands{"attended c1 c2"});

    // The attended command changed nothing by itself: without a closing event both calls are still
    // listed, so their row buttons can be tried as well.
    click("Raccrocher##c1");
    EXPECT_EQ(take_commands(), Commands{"hangup c1"});
    click("Reprendre##c1");
    // Resuming one call from the list swaps the two. The current call is held first, so that they
    // are not both active in between.
    EXPECT_EQ(take_commands(), (Commands{"hold c2", "resume c1"}));
}

TEST_F(CallWorkspace, HeldFocusedCallOffersOnlyTheMerge)
{
    start();
    active_call("c1", "102");
    // The target is set before the panel opens, so the dial below also relies on opening the panel
    // keeping a number already there.
    app->add_call_target = "104";
    click("Ajouter un appel");
    click("Appeler##nouvel_appel");
    active_call("c2", "104");
    click("Attente");  // the focused second call
    EXPECT_TRUE(shown("Fusionner (conférence à 3)"));
    EXPECT_FALSE(shown("Relier les deux appels"));
    EXPECT_NEAR(centre_x("Fusionner (conférence à 3)"), centre_x("Raccrocher cet appel"), 1.0f);
}

TEST_F(CallWorkspace, AddCallPanelDialsAndClosesTheTransferPanel)
{
    start();
    active_call("c1", "102");
    take_commands();
    click("Transférer");
    click("Ajouter un appel");
    EXPECT_TRUE(app->show_add_call);
    EXPECT_FALSE(app->show_transfer);
    EXPECT_FALSE(shown("##transfer_target"));

    click("Appeler##nouvel_appel");  // empty: nothing
    EXPECT_TRUE(rec.commands.empty());
    EXPECT_TRUE(app->show_add_call);

    ui.type_text("##add_call_target", "(514) 555-0123");
    click("Appeler##nouvel_appel");
    // The spaces, brackets and dash are stripped: "(514) 555-0123" is dialled as 5145550123, after
    // the current call is put on hold.
    EXPECT_EQ(take_commands(), (Commands{"hold c1", "dial 5145550123"}));
    EXPECT_FALSE(app->show_add_call);
    EXPECT_EQ(app->add_call_target, "");

    click("Ajouter un appel");
    click("Transférer");
    EXPECT_TRUE(app->show_transfer);
    EXPECT_FALSE(app->show_add_call);
}

TEST_F(CallWorkspace, ConferenceHidesPerCallControlsAndEndsEverything)
{
    start();
    active_call("c1", "102");
    click("Ajouter un appel");
    app->add_call_target = "104";
    click("Appeler##nouvel_appel");
    active_call("c2", "104");
    take_commands();
    click("Fusionner (conférence à 3)");
    EXPECT_EQ(take_commands(), Commands{"conference"});
    // The click has already sent the command; this further frame draws the workspace from the
    // merged state before the labels are read.
    frame();

    EXPECT_TRUE(shown("CONFÉRENCE À 3 — SRTP ACTIF"));
    EXPECT_TRUE(shown("102 + 104"));
    EXPECT_TRUE(shown("CONFÉRENCE À 3 — PARTICIPANTS"));
    EXPECT_TRUE(shown_starting("Conférence · "));
    for (const char *hidden : {"Attente", "Transférer", "Ajouter un appel", "Fusionner (conférence à 3)",
                               "Reprendre##c1", "Raccrocher cet appel"})
        EXPECT_FALSE(shown(hidden)) << hidden;
    const float row_centre = (item("Sourdine").min.x + item("Clavier DTMF").max.x) / 2;
    EXPECT_NEAR(row_centre, centre_x("Terminer la conférence (raccrocher tout)"), 1.0f);

    click("Terminer la conférence (raccrocher tout)");
    // The merge command named no call, but ending the conference hangs up its two calls one by
    // one, in the order they were made.
    EXPECT_EQ(take_commands(), (Commands{"hangup c1", "hangup c2"}));
}

TEST_F(CallWorkspace, SecondIncomingCallGetsABannerAboveTheCalls)
{
    start();
    active_call("c1", "102");
    take_commands();
    send({SipEvent::CallIncoming{"c2", 1, "sip:200@pbx.example", ""}});
    EXPECT_TRUE(shown("APPEL EN ATTENTE — LIGNE 2##c2"));
    // Screen coordinates grow downwards, so the banner is above the call when its bottom edge has
    // a smaller y than the top of the call's title.
    EXPECT_LT(item("APPEL EN ATTENTE — LIGNE 2##c2").max.y, item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)").min.y);
    EXPECT_TRUE(shown("Raccrocher et libérer la ligne"));  // the incoming call is no call leg yet

    // Refusing sends the command but leaves the banner until the engine closes the call, which is
    // why the same call can be answered just after.
    click("Refuser##c2");
    EXPECT_EQ(take_commands(), Commands{"hangup c2"});
    click("Répondre et mettre en attente##c2");
    EXPECT_EQ(take_commands(), (Commands{"hold c1", "answer c2"}));
}

TEST_F(CallWorkspace, NoticeIsShownAndEndingTheCallsClosesThePanels)
{
    start();
    active_call("c1", "102");
    send({SipEvent::TransferFailed{"486 Occupé"}});
    EXPECT_TRUE(shown("Transfert refusé : 486 Occupé"));

    click("Clavier DTMF");
    click("Transférer");
    click("Supervisé");
    // A target typed but not sent. When the last call closes the panels shut, yet this text and
    // the chosen transfer mode are kept.
    app->transfer_target = "10";
    send({SipEvent::CallClosed{"c1", "fin"}});
    EXPECT_FALSE(app->show_dtmf || app->show_transfer || app->show_add_call);
    EXPECT_EQ(app->transfer_mode, TransferMode::Attended);
    EXPECT_EQ(app->transfer_target, "10");
    EXPECT_TRUE(shown("Appeler (Ligne 1)"));  // back to the dialer
}

// The engine says when the calls have no sound and when it is back; the line
// goes with the last call.
TEST_F(CallWorkspace, AudioProblemIsShownWhileTheCallsHaveNoSound)
{
    const std::string lost = "Serveur de son injoignable : l'appel continue sans son";
    const std::string none = "Aucun appareil audio disponible : l'appel continue sans son";
    start();
    active_call("c1", "102");
    EXPECT_FALSE(app->calls.snapshot().audio_problem);
    send({SipEvent::AudioStatus{lost}});
    EXPECT_TRUE(shown(lost));
    EXPECT_EQ(app->calls.snapshot().audio_problem, lost);
    // A new status replaces the text of the previous one instead of being added beside it.
    send({SipEvent::AudioStatus{none}});
    EXPECT_TRUE(shown(none));
    EXPECT_FALSE(shown(lost));
    send({SipEvent::AudioStatus{""}});
    EXPECT_FALSE(shown(none));
    EXPECT_FALSE(app->calls.snapshot().audio_problem);

    send({SipEvent::AudioStatus{lost}});
    // Closing the last call must drop the problem too; otherwise the call placed next would open
    // with a warning left over from this one.
    send({SipEvent::CallClosed{"c1", "fin"}});
    EXPECT_FALSE(app->calls.snapshot().audio_problem);
    active_call("c2", "103");
    EXPECT_FALSE(shown(lost));
}

}  // namespace
}  // namespace norvo
