/*
 * Runs the headless smoke test from start to exit status. run_smoke_test decodes the provisioning
 * link into accounts, writes the CA bundle to a private temporary file, starts the sip engine with
 * both, then polls its events in timed cycles. Events flow into SmokeScenario, whose commands go
 * back to the engine through BridgeEngine. The scenario's calls are checked before the engine
 * stops, and its final status is read after.
 */
#include "smoke/smoke_test.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "assets.h"
#include "common/paths.h"
#include "provisioning/provisioning.h"
#include "sip/sip.h"
#include "smoke/smoke_scenario.h"

namespace norvo {

namespace {

using std::chrono::milliseconds;

constexpr int CANNOT_START = 4;
constexpr auto CYCLE_PAUSE = milliseconds(250);
constexpr auto LEAVE_PAUSE = milliseconds(500);
constexpr auto UNREGISTER_PAUSE = milliseconds(1200);

class BridgeEngine : public SmokeEngine {
public:
    // The norvo:: prefix matters: an unqualified dial(target) would find this member first and
    // call itself without end. The same holds for the other overrides.
    void dial(std::string_view target) override { norvo::dial(target); }
    void answer(std::string_view call) override { norvo::answer(call); }
    void hangup(std::string_view call) override { norvo::hangup(call); }
    void set_hold(std::string_view call, bool hold) override { norvo::set_hold(call, hold); }
    void send_dtmf(std::string_view call, char32_t key) override { norvo::send_dtmf(call, key); }
    void attended_transfer(std::string_view call, std::string_view consult) override
    {
        norvo::attended_transfer(call, consult);
    }
    void conference() override { norvo::conference(); }
};

// The CA file lives in a fresh folder of the temporary folder that only this
// user can enter, so nobody can plant a link or swap the file under the engine.
class PrivateCaFile {
public:
    std::optional<std::string> write(std::string_view content)
    {
        std::string tmpl = temp_folder() + "/norvo-smoke-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return std::string(std::strerror(errno));
        // Set only once the folder exists, and before the file is written, so the destructor also
        // removes the folder when the write fails.
        dir_ = tmpl;
        path_ = dir_ + "/norvo-ca-bundle.pem";
        // Cleared so that a failure which sets no errno is reported as EIO, not as a leftover
        // error.
        errno = 0;
        if (!write_private_file(path_, content))
            return std::string(std::strerror(errno ? errno : EIO));
        return std::nullopt;
    }
    const std::string &path() const { return path_; }
    ~PrivateCaFile()
    {
        if (!dir_.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

private:
    std::string dir_, path_;
};

}  // namespace

int run_smoke_test(const std::optional<std::string> &provision, const std::optional<std::string> &dial,
                   const SmokeOptions &options)
{
    std::ostream &out = std::cout;
    std::ostream &err = std::cerr;
    if (!provision) {
        err << "--provision <lien> requis pour --smoke-test" << std::endl;
        return CANNOT_START;
    }
    out << "[smoke] Lecture du lien d'approvisionnement..." << std::endl;
    auto lines = fetch_and_parse_all(*provision);
    if (!lines.ok()) {
        err << "Échec du décodage du lien d'approvisionnement : " << lines.error() << std::endl;
        return CANNOT_START;
    }
    for (size_t i = 0; i < lines.value().size(); ++i) {
        const SipAccount &a = lines.value()[i];
        out << "[smoke] Ligne " << i + 1 << " décodée : " << a.user << "@" << a.domain << " (nom='"
            << a.display_name << "', proxy='" << a.proxy << "')" << std::endl;
    }
    // Lives until the function returns, so the file outlasts stop_engine and the pause after it.
    PrivateCaFile ca_file;
    if (auto error = ca_file.write(ca_bundle_with_extra(ca_bundle_asset()))) {
        err << "Écriture ca-bundle.pem impossible : " << *error << std::endl;
        return CANNOT_START;
    }

    BridgeEngine engine;
    SmokeScenario scenario(dial, options, engine, out, err);
    // The accounts are moved out here, so lines must not be read below.
    SipEventReceiver events = start_engine(ca_file.path(), std::move(lines.value()), "", "");

    bool registration_only = false;
    // At most 160 pauses of 250 ms, so about 40 s plus the handling time. Each cycle empties the
    // event queue before end_cycle decides.
    for (unsigned tick = 0; tick < SMOKE_CYCLES; ++tick) {
        scenario.start_cycle(tick);
        while (auto event = events.try_recv())
            if (auto status = scenario.on_event(*event))
                return *status;   // the engine is left running: the process ends now
        const SmokeScenario::Next next = scenario.end_cycle();
        if (next == SmokeScenario::Next::Leave) {
            std::this_thread::sleep_for(LEAVE_PAUSE);
            break;
        }
        if (next == SmokeScenario::Next::RegistrationOnly) {
            registration_only = true;
            break;
        }
        std::this_thread::sleep_for(CYCLE_PAUSE);
    }
    if (!registration_only)
        if (auto status = scenario.check_registered_and_calls())
            return *status;
    stop_engine();
    std::this_thread::sleep_for(UNREGISTER_PAUSE);
    return scenario.final_status();
}

}  // namespace norvo
