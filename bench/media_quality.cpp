// The same impaired stream received by our engine's call stream and by the
// baresip program, and what each played: frames that came too late, silent
// gaps, and the delay added by the impairment over the clean start.
//
//   media_quality ours|baresip [SCENARIO...]
//
// SCENARIO: random (3 % loss), bursts (5 % in bursts of 2 to 4), jitter
// (0-60 ms uniform), the default three; also pareto (0-60 ms, long-tailed),
// stall (300 ms, then a burst), reset (sequence and timestamp jump), ssrc.
//
// Run inside a private network namespace (bench/media_quality.sh). "ours"
// plays the stream in real time, one frame per 20 ms tick as the media clock
// does, and reads the frames directly. "baresip" starts a private PulseAudio
// and a baresip 1.0 with an account that needs no registrar, calls it
// directly over UDP with G.722 and SDES-SRTP, sends it the stream, and records
// what it plays from the null sink's monitor. Each stream: 3 s clean, 10 s
// impaired, 2 s clean; the figures cover the impaired 10 s.
#include "impaired_sender.h"
#include "media.h"
#include "playout_probe.h"

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The counts double as frame numbers: the clean part ends at frame 150 and the impaired part at
// 150 + 500 = 650, the two bounds report() measures between.
constexpr uint32_t CLEAN_FRAMES = 150, IMPAIRED_FRAMES = 500, TAIL_FRAMES = 100;
// Both sides hand the sender this same seed and the same script, so a scenario differs only in who
// receives it.
constexpr uint64_t SEED = 2027;
const MediaFormat SESSION[] = {{9, "G722"}};

// Sets only the fields the named scenario needs, so `net` must arrive default-constructed. An
// unknown name returns false, with the frame count already written.
bool scenario(const std::string &name, Impairment &net)
{
    net.frames = IMPAIRED_FRAMES;
    if (name == "random")
        net.loss = 0.03;
    else if (name == "bursts")
        net.burst_loss = 0.05;
    else if (name == "jitter")
        net.jitter_ms = 60;
    else if (name == "pareto") {
        // The same 60 ms as "jitter"; only the shape of the distribution differs, so the two can
        // be compared directly.
        net.jitter_ms = 60;
        net.shape = JitterShape::Pareto;
    }
    else if (name == "stall")
        net.stall_ms = 300;
    else if (name == "reset")
        net.seq_reset = true;
    else if (name == "ssrc")
        net.ssrc_change = true;
    else
        return false;
    return true;
}

// Puts the scenario between two phases that keep every default except their length. The first
// gives report() its delay baseline.
std::vector<Impairment> script_for(const Impairment &net)
{
    Impairment clean, tail;
    clean.frames = CLEAN_FRAMES;
    tail.frames = TAIL_FRAMES;
    return {clean, net, tail};
}

// `late` is the receiver's own count of frames that came too late (-1: unknown).
void report(const char *side, const std::string &name, const PlayedAudio &audio, const ImpairedSender &sender,
            long late = -1)
{
    // Worked out once and shared, so the delay readings and the gap bounds below rest on the same
    // match of sound to frames.
    const auto played = played_frames(audio, sender);
    // The baseline starts at frame 50, one second in, which keeps the start of the stream out of
    // the clean median.
    const PlayoutReading clean = read_playout(audio, sender, played, 50, CLEAN_FRAMES);
    const PlayoutReading bad = read_playout(audio, sender, played, CLEAN_FRAMES, CLEAN_FRAMES + IMPAIRED_FRAMES);
    // The gaps are bounded by the ticks at which the receiver played frames 150 and 650, not by
    // when they were sent, so its own delay does not shift the window.
    const auto gaps = silent_gaps(audio, first_tick_playing(played, CLEAN_FRAMES),
                                  first_tick_playing(played, CLEAN_FRAMES + IMPAIRED_FRAMES));
    // Same window with a limit of 20, printed as gaps20. The first list gives gaps40, and gap_ms
    // sums that one alone.
    const auto frame_gaps = silent_gaps(audio, first_tick_playing(played, CLEAN_FRAMES),
                                        first_tick_playing(played, CLEAN_FRAMES + IMPAIRED_FRAMES), 20);
    double gap_ms = 0;
    for (double g : gaps)
        gap_ms += g;
    // Either median can be missing when nothing could be measured; the result is then NaN, which
    // can't be mistaken for a delay of zero. Medians of 60 and 85 ms would give 25.
    const double added = bad.median_delay_ms && clean.median_delay_ms
                             ? *bad.median_delay_ms - *clean.median_delay_ms : std::nan("");
    std::printf("%s %s lost=%zu runs3=%zu late_pct=%.2f gaps20=%zu gaps40=%zu gap_ms=%.0f clean_delay_ms=%.0f "
                "added_delay_ms=%.0f late=%ld\n",
                side, name.c_str(), sender.lost_in(CLEAN_FRAMES, CLEAN_FRAMES + IMPAIRED_FRAMES),
                sender.loss_runs_in(CLEAN_FRAMES, CLEAN_FRAMES + IMPAIRED_FRAMES, 3), 100 * bad.late_share(),
                frame_gaps.size(), gaps.size(), gap_ms, clean.median_delay_ms.value_or(-1), added, late);
    // Gets each scenario's line out at once, even into a pipe or file, since the next scenario
    // takes many seconds.
    std::fflush(stdout);
}

void ignore_failure(int, const char *, void *) {}

// Connects a media stream straight to an SRTP peer with no SIP involved, plays the scripted stream
// through it and reports. A set-up failure returns 1 without printing a result line.
int run_ours(const std::string &name, const Impairment &net)
{
    // Declared ahead of the peer, sender and recorder, so it is destroyed after them.
    MediaStreamPtr ms;
    SrtpPeer peer(CodecKind::G722, 9);
    struct sa local;
    // Port 0 leaves the choice to the system; media_rtp_port() below tells the sender where the
    // stream really listens.
    sa_set_str(&local, "127.0.0.1", 0);
    if (media_alloc(ms, &local, ignore_failure, nullptr))
        return 1;
    MediaParams p;
    p.codec = "G722";
    p.pt = 9;
    p.formats = SESSION;
    p.remote_rtp = &peer.address();
    p.remote_key = peer.key_b64();
    if (media_update(*ms, p))
        return 1;
    struct sa dst;
    sa_set_str(&dst, "127.0.0.1", media_rtp_port(*ms));
    ImpairedSender sender(peer, dst, script_for(net), SEED);
    PlayoutRecorder rec(*ms);
    if (!play_through(sender, rec, 25, 60000))
        return 1;
    report("ours", name, rec.out, sender, long(media_stats(*ms).frames_late));
    return 0;
}

// --- baresip

constexpr int BARESIP_SIP_PORT = 25060;

// Records 10 ms blocks from a PulseAudio source on its own thread, each
// stamped when it was read (the source's latency is the same for every
// block, so it cancels out of the added delay).
class MonitorRecorder {
public:
    // The thread starts here and uses the other members at once. The name is captured as a bare
    // pointer, so it must outlive the thread; the caller passes a literal.
    explicit MonitorRecorder(const char *source) : thread_([this, source] { run(source); }) {}
    ~MonitorRecorder() { stop(); }
    // Joins before copying, because the thread appends to audio_ without a lock. The joinable()
    // check lets the destructor call this again after an explicit stop.
    PlayedAudio stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return audio_;
    }

private:
    void run(const char *source)
    {
        audio_.tick_samples = FRAME_SAMPLES / 2;
        const pa_sample_spec format{PA_SAMPLE_S16LE, MIX_RATE, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // In bytes: two per 16-bit sample. Asking for one block at a time keeps the server from
        // delivering several together, which would bunch their time stamps.
        attr.fragsize = uint32_t(audio_.tick_samples * 2);
        int err = 0;
        pa_simple *s = pa_simple_new(nullptr, "media_quality", PA_STREAM_RECORD, source, "monitor", &format,
                                     nullptr, &attr, &err);
        // A failed connection just ends the thread; stop() then returns audio with no samples.
        if (!s)
            return;
        std::vector<int16_t> block(audio_.tick_samples);
        while (!stop_) {
            if (pa_simple_read(s, block.data(), block.size() * 2, &err) < 0)
                break;
            audio_.heard.insert(audio_.heard.end(), block.begin(), block.end());
            // The read returns when the block is complete, so 10 ms is taken off to stamp its
            // start. Each stamp pairs with tick_samples samples in `heard`.
            audio_.tick_ms.push_back(monotonic_ms() - 10);
        }
        pa_simple_free(s);
    }

    std::atomic<bool> stop_{false};
    PlayedAudio audio_;
    // Must stay the last member: members are initialised in declaration order, and run() needs
    // stop_ and audio_ ready.
    std::thread thread_;
};

// A SIP dialog of our own with baresip over UDP: INVITE with our offer, ACK, BYE.
class DirectCall {
public:
    // Binds to a port the system picks, then reads the real address back into local_, since
    // request() writes it into Via and Contact. The socket keeps `this` for on_recv(), so the
    // object must stay where it is.
    DirectCall()
    {
        sa_set_str(&local_, "127.0.0.1", 0);
        udp_listen(&sock_, &local_, on_recv, this);
        udp_local_get(sock_, &local_);
        sa_set_str(&peer_, "127.0.0.1", BARESIP_SIP_PORT);
    }
    ~DirectCall() { mem_deref(sock_); }

    // The rtpmap says 8000 although G.722 samples at 16 kHz: the RTP standard fixes its clock at
    // 8000. Repeated calls keep the same branch, Call-ID and CSeq, so they count as
    // retransmissions of one INVITE.
    void invite(const std::string &key, uint16_t rtp_port)
    {
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio " + std::to_string(rtp_port) + " RTP/SAVP 9\r\na=rtpmap:9 G722/8000\r\n"
                                "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\na=ptime:20\r\na=sendrecv\r\n";
        send(request("INVITE", 1, "z9hG4bK-inv", "", "Content-Type: application/sdp\r\n", sdp));
    }
    // Carries the INVITE's CSeq number, as SIP requires, and the To tag from the answer, so call
    // it only once answered() is true. BYE is a new request and takes 2.
    void ack() { send(request("ACK", 1, "z9hG4bK-ack", to_tag_, "", "")); }
    void bye() { send(request("BYE", 2, "z9hG4bK-bye", to_tag_, "", "")); }

    // Once answered: baresip's RTP address from its SDP.
    bool answered() const { return answered_; }
    // Provisional responses count too, so the INVITE stops being repeated as soon as baresip
    // reacts, before it answers.
    bool got_response() const { return responses_ > 0; }
    const struct sa &rtp() const { return rtp_; }

private:
    // An empty `to_tag` leaves the tag out, as in a first INVITE. `extra` must end each of its
    // header lines with CRLF, because Content-Length follows directly.
    std::string request(const char *method, int cseq, const char *branch, const std::string &to_tag,
                        const std::string &extra, const std::string &body) const
    {
        char addr[64];
        // %J, address with port, is libre's own format, which the standard snprintf does not know.
        re_snprintf(addr, sizeof(addr), "%J", &local_);
        return std::string(method) + " sip:200@127.0.0.1:" + std::to_string(BARESIP_SIP_PORT) + " SIP/2.0\r\n" +
               "Via: SIP/2.0/UDP " + addr + ";branch=" + branch + "\r\n" + "Max-Forwards: 70\r\n" +
               "From: <sip:probe@127.0.0.1>;tag=probe1\r\n" + "To: <sip:200@127.0.0.1>" +
               (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n" + "Call-ID: media-quality-1\r\n" +
               "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + "Contact: <sip:probe@" + addr + ">\r\n" +
               extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void send(const std::string &text)
    {
        struct mbuf *mb = mbuf_alloc(text.size());
        mbuf_write_str(mb, text.c_str());
        // Writing left the position at the end, and udp_send() sends from the position onward, so
        // without the rewind the datagram would be empty.
        mb->pos = 0;
        udp_send(sock_, &peer_, mb);
        mem_deref(mb);
    }
    static void on_recv(const struct sa *, struct mbuf *mb, void *arg)
    {
        auto *self = static_cast<DirectCall *>(arg);
        const std::string text(reinterpret_cast<const char *>(mbuf_buf(mb)), mbuf_get_left(mb));
        ++self->responses_;
        // Only the 200 to the INVITE goes further; ringing responses and the 200 to the BYE are
        // merely counted.
        if (text.rfind("SIP/2.0 200", 0) != 0 || text.find("CSeq: 1 INVITE") == std::string::npos)
            return;
        // The search for the tag begins at the To line, so the From tag is not taken by mistake.
        // ";tag=ab12" followed by a line end yields "ab12".
        const size_t to = text.find("\nTo:"), tag = text.find(";tag=", to);
        if (to != std::string::npos && tag != std::string::npos)
            self->to_tag_ = text.substr(tag + 5, text.find_first_of(";\r\n", tag + 5) - tag - 5);
        const size_t m = text.find("m=audio ");
        if (m == std::string::npos)
            return;
        // Skips the eight characters of "m=audio "; stoi stops at the space after the port, so
        // "m=audio 30000 RTP/SAVP 9" gives 30000.
        sa_set_str(&self->rtp_, "127.0.0.1", uint16_t(std::stoi(text.substr(m + 8))));
        // Set last, so whoever sees answered() finds the RTP address filled in.
        self->answered_ = true;
    }

    struct udp_sock *sock_ = nullptr;
    struct sa local_ {}, peer_ {}, rtp_ {};
    std::string to_tag_;
    bool answered_ = false;
    int responses_ = 0;
};

std::string write_baresip_config(const std::string &dir)
{
    // Each ofstream below is a temporary, closed at the end of its statement, so both files are
    // complete before baresip starts.
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config") << "poll_method epoll\n"
                                      "sip_listen 127.0.0.1:" << BARESIP_SIP_PORT << "\n"
                                      "audio_player alsa,pulse\n"
                                      "audio_source ausine,440\nausrc_srate 48000\nausrc_channels 2\n"
                                      "audio_level no\nrtp_ports 30000-30099\nrtcp_mux no\n"
                                      "jitter_buffer_delay 5-10\nnet_interface 127.0.0.1\n"
                                      "module_path /usr/lib/baresip/modules\n"
                                      "module g722.so\nmodule srtp.so\nmodule alsa.so\nmodule ausine.so\n"
                                      "module plc.so\nmodule_tmp uuid.so\nmodule_tmp account.so\n";
    // Here the codec goes by its 16 kHz audio rate, unlike the 8000 in the SDP. Automatic
    // answering lets the call come up with nobody at the program.
    std::ofstream(dir + "/accounts") << "<sip:200@127.0.0.1>;regint=0;mediaenc=srtp-mand;"
                                        "audio_codecs=G722/16000/1;answermode=auto\n";
    return dir;
}

int start_baresip(const std::string &dir)
{
    const int pid = fork();
    if (pid == 0) {
        const int fd = open((dir + "/baresip.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // PulseAudio clients take their default sink from this variable; its monitor is what
        // run_baresip() records.
        setenv("PULSE_SINK", "spk", 1);
        execlp("baresip", "baresip", "-f", dir.c_str(), static_cast<char *>(nullptr));
        // Reached only if the exec failed. _exit() skips the exit handlers and stdio buffers
        // copied from the parent.
        _exit(127);
    }
    return pid;
}

// Allows 300 × 10 ms = 3 s for a clean exit before killing. Either way the child is reaped before
// returning, so the next scenario can use the fixed SIP port again.
void stop_process(int pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int run_baresip(const std::string &name, const Impairment &net)
{
    PrivatePulse pulse;
    if (!pulse.ready()) {
        std::fprintf(stderr, "media_quality: PulseAudio did not start\n");
        return 1;
    }
    // A writable array, because mkdtemp() replaces the X's in place.
    char tmpl[] = "/tmp/norvo-mq-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string top = tmpl, dir = write_baresip_config(top + "/baresip");
    const int pid = start_baresip(dir);
    SrtpPeer peer(CodecKind::G722, 9);
    DirectCall call;
    // INVITE again every 200 ms until baresip listens and answers.
    run_loop(10000, 200, [&] {
        if (!call.got_response())
            call.invite(peer.key_b64(), sa_port(&peer.address()));
        return call.answered();
    });
    int status = 1;
    if (call.answered()) {
        call.ack();
        // Recording starts before the sender, so the stream's first frames are caught.
        MonitorRecorder rec("spk.monitor");
        ImpairedSender sender(peer, call.rtp(), script_for(net), SEED);
        sender.start();
        run_loop(60000, 5, [&] { return sender.done(); });
        run_loop(1000, 500, [] { return true; });   // the last frames through baresip's buffers
        const PlayedAudio audio = rec.stop();
        call.bye();
        report("baresip", name, audio, sender);
        status = 0;
    }
    else {
        std::fprintf(stderr, "media_quality: baresip did not answer (log in %s)\n", dir.c_str());
    }
    stop_process(pid);
    // Kept after a failure, so the log named in the message can still be read.
    if (status == 0)
        std::filesystem::remove_all(top);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string side = argc > 1 ? argv[1] : "";
    if (side != "ours" && side != "baresip") {
        std::fprintf(stderr, "usage: media_quality ours|baresip [random|bursts|jitter|pareto|stall|reset|ssrc...]\n");
        return 2;
    }
    // The check of `side` has passed, so there are at least two arguments and argv + 2 is within
    // range.
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty())
        names = {"random", "bursts", "jitter"};
    if (libre_init())
        return 1;
    int status = 0;
    for (const std::string &name : names) {
        Impairment net;
        if (!scenario(name, net)) {
            std::fprintf(stderr, "media_quality: unknown scenario %s\n", name.c_str());
            return 2;
        }
        // A failed scenario does not stop the ones after it, but its 1 stays in the exit status.
        status |= side == "ours" ? run_ours(name, net) : run_baresip(name, net);
    }
    libre_close();
    return status;
}
