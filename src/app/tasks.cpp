// The results of the work done off the window's thread (provisioning fetches,
// device lists, SMS sends), carried out by the frame that takes them.
#include <utility>

#include "calls/history_entry.h"
#include "app/handed_start.h"
#include "common/text.h"
#include "norvo_app.h"

namespace norvo {

void start_sms_send(NorvoApp &app, std::string to, std::string text)
{
    const SipAccount *line = active_account(app);
    std::optional<SipAccount> line_copy;
    if (line)
        line_copy = *line;
    app.tasks.sms_send.start([line_copy = std::move(line_copy), to = std::move(to), text = std::move(text)] {
        Result<std::monostate> outcome = send_sms_to_server(line_copy ? &*line_copy : nullptr, to, text);
        return SmsSent{to, text, std::move(outcome)};
    });
}

// A send's outcome: on failure the error is logged and shown and the typed text
// stays; on success the message joins its conversation (found by its number,
// wherever listings have moved it), the field is emptied if it still holds the
// sent text, and a listing is started.
static void sms_sent(NorvoApp &app, SmsSent sent)
{
    if (!sent.outcome.ok()) {
        app.sms_error = "Erreur d'envoi SMS : " + sent.outcome.error();
        app.log_lines.push_back(*app.sms_error);
        return;
    }
    app.sms_error.reset();
    const SmsMessage message{.outgoing = true, .text = sent.text, .time = now_hm()};
    app.sms.local.sent.emplace_back(sent.to, message);
    SmsThread *thread = find_sms_thread(app.config.sms_threads, sent.to);
    if (!thread) {
        app.config.sms_threads.insert(app.config.sms_threads.begin(),
                                      SmsThread{.peer_name = sent.to, .peer_number = sent.to, .unread = 0, .messages = {}});
        thread = &app.config.sms_threads.front();
    }
    thread->messages.push_back(message);
    if (trim(app.sms_compose) == sent.text)
        app.sms_compose.clear();
    save_config(app);
    start_sms_poll(app.sms, active_account(app));
}

void take_background_results(NorvoApp &app)
{
    if (std::optional<FetchedLines> fetched = app.tasks.provisioning.take()) {
        const bool prompt_shown = app.pending_provision.has_value();
        lines_fetched(app, std::move(*fetched));
        open_waiting_link(app, prompt_shown);
    }
    if (std::optional<DeviceLists> lists = app.tasks.devices.take()) {
        app.output_devices = std::move(lists->outputs);
        app.input_devices = std::move(lists->inputs);
        apply_audio_devices(app);
    }
    if (std::optional<SmsSent> sent = app.tasks.sms_send.take())
        sms_sent(app, std::move(*sent));
}

}  // namespace norvo
