// media_stream.cpp: one call's RTP/RTCP with SDES-SRTP, playout and RFC 4733 events.
#include "media_stream.h"

#include "codecs.h"
#include "loss_concealment.h"
#include "monotonic.h"
#include "playout_buffer.h"
#include "re_include.h"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

constexpr size_t KEY_LEN = 30;            // AES-128 master key (16) + salt (14)
constexpr size_t KEY_B64_LEN = 40;
constexpr uint32_t DEFAULT_PTIME_MS = 20;
// Sending fails are reported after five seconds of nothing but errors.
constexpr unsigned FAIL_AFTER = 250;
constexpr uint32_t SILENCE_TIMEOUT_MS = 30000;
constexpr uint32_t SRTP_FAIL_TIMEOUT_MS = 10000;
// RTP sources whose SRTP state is kept (the peer's current one, and a few
// earlier ones a PBX may switch back to).
constexpr size_t RX_SOURCES = 4;
// Where a packet was dropped to shrink the delay, the next one starts from
// the dropped audio over 5 ms (at 16 kHz).
constexpr size_t SPLICE_SAMPLES = 80;

const char LOST_TEXT[] = "Connexion perdue avec le correspondant";
const char SRTP_TEXT[] = "Déchiffrement SRTP impossible : clé refusée";

template <typename T> void deref(T *&p)
{
    p = static_cast<T *>(mem_deref(p));
}

bool valid_ptime(uint32_t ms)
{
    return ms >= 10 && ms <= MAX_PTIME_MS && ms % 10 == 0;
}

// SRTP receive state of one RTP source. libre's srtp context keeps a state per
// SSRC, at most eight, and creates one for any packet before checking it: a
// single context would be filled up for good by forged packets with made-up
// SSRCs. So each source gets its own context, kept only once a packet of that
// source authenticated.
struct RxSource {
    uint32_t ssrc = 0;
    struct srtp *srtp = nullptr;
    uint64_t used = 0;
};

}  // namespace

struct MediaStream {
    struct rtp_sock *rtp = nullptr;
    struct udp_helper *rtp_helper = nullptr;
    struct udp_helper *rtcp_helper = nullptr;
    struct srtp *srtp_tx = nullptr;
    struct telev *telev = nullptr;
    struct mbuf *tx_mb = nullptr;
    struct tmr fail_tmr {};
    struct tmr watch_tmr {};

    std::array<uint8_t, KEY_LEN> local_key{};
    std::array<char, KEY_B64_LEN + 1> local_key_b64{};
    std::array<uint8_t, KEY_LEN> remote_key{};
    bool have_remote_key = false;
    std::array<RxSource, RX_SOURCES> rx_sources{};
    char cname[24] = {};

    // Sending: the encoder, and the audio not yet sent (less than one packet).
    CodecPtr codec;
    uint8_t pt = 0;
    uint32_t ptime_ms = DEFAULT_PTIME_MS;
    std::array<int16_t, MAX_PACKET_SAMPLES + FRAME_SAMPLES> tx_pcm{};
    size_t tx_len = 0;

    // Receiving: the playout buffer, a decoder per codec, the codec of each
    // payload type (-1 for none), and the decoded audio not yet played.
    PlayoutBuffer playout;
    std::array<CodecPtr, 3> decoders;
    std::array<int8_t, 128> rx_kind{};
    std::array<int16_t, MAX_PACKET_SAMPLES + FRAME_SAMPLES> rx_pcm{};
    size_t rx_len = 0;
    int8_t rx_last_kind = -1;       // codec of the last packet decoded: it conceals losses
    std::array<int16_t, MAX_PACKET_SAMPLES> rx_dropped{};   // a packet dropped to shrink the delay
    size_t rx_dropped_len = 0;

    int telev_pt = -1;
    struct sa remote_rtp {};
    struct sa remote_rtcp {};
    MediaDir dir = MediaDir::Inactive;
    bool started = false;
    bool held = false;
    bool established = false;
    bool conference = false;
    bool rtcp_started = false;
    bool key_down = false;
    bool first_packet = true;
    uint32_t ts = 0;
    uint32_t event_ts = 0;
    uint32_t rx_ssrc = 0;
    bool rx_ssrc_known = false;

    // Liveness, in tmr_jiffies() milliseconds.
    uint32_t silence_timeout_ms = SILENCE_TIMEOUT_MS;
    uint32_t srtp_fail_timeout_ms = SRTP_FAIL_TIMEOUT_MS;
    uint64_t last_heard = 0;        // last authenticated packet, or when listening began
    uint64_t last_auth = 0;         // last authenticated packet, or when the key was set
    uint64_t failing_since = 0;     // first SRTP failure after the last success; 0 = none

    unsigned send_errors = 0;      // consecutive
    bool failed = false;
    int fail_err = 0;
    const char *fail_reason = "";
    media_fail_h *fail_h = nullptr;
    void *fail_arg = nullptr;

    DevicePair devices;
    MediaStats stats;

    ~MediaStream()
    {
        tmr_cancel(&fail_tmr);
        tmr_cancel(&watch_tmr);
        deref(rtp_helper);
        deref(rtcp_helper);
        deref(rtp);
        deref(srtp_tx);
        for (RxSource &src : rx_sources)
            deref(src.srtp);
        deref(telev);
        deref(tx_mb);
    }
};

namespace {

void on_fail_timer(void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    if (ms->fail_h)
        ms->fail_h(ms->fail_err, ms->fail_reason, ms->fail_arg);   // may release ms
}

void report_failure(MediaStream &ms, int err, const char *reason)
{
    if (ms.failed)
        return;
    ms.failed = true;
    ms.fail_err = err;
    ms.fail_reason = reason;
    tmr_start(&ms.fail_tmr, 0, on_fail_timer, &ms);
}

// Whether the peer is expected to be sending: an established call that
// neither side holds.
bool expects_peer(const MediaStream &ms)
{
    return ms.started && ms.established && !ms.held && ms.dir == MediaDir::SendRecv;
}

void on_watch_timer(void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    const uint64_t now = tmr_jiffies();
    if (!expects_peer(*ms))
        ms->last_heard = now;   // on hold or not yet up: the wait starts again afterwards
    else if (now - ms->last_heard >= ms->silence_timeout_ms)
        report_failure(*ms, ETIMEDOUT, LOST_TEXT);
    const uint32_t period = std::clamp<uint32_t>(ms->silence_timeout_ms / 30, 10, 1000);
    tmr_start(&ms->watch_tmr, period, on_watch_timer, ms);
}

// Encryption happens in place inside udp_send: the buffer is ciphertext afterwards.
bool on_srtp_send(int *err, struct sa *, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    *err = srtp_encrypt(ms->srtp_tx, mb);
    return *err != 0;   // never let plain RTP out
}

bool on_srtcp_send(int *err, struct sa *, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    *err = srtcp_encrypt(ms->srtp_tx, mb);
    return *err != 0;
}

void clear_rx_sources(MediaStream &ms)
{
    for (RxSource &src : ms.rx_sources) {
        deref(src.srtp);
        src = RxSource{};
    }
}

// Authenticates and decrypts one packet in place with the state of its source.
// A source seen for the first time gets a fresh context, kept only when the
// packet authenticates (then replacing the least recently used source).
int rx_decrypt(MediaStream &ms, struct mbuf *mb, bool rtcp)
{
    if (!ms.have_remote_key)
        return EINVAL;
    // The sender's SSRC: bytes 8-11 of an RTP header, 4-7 of an RTCP one.
    const size_t at = rtcp ? 4 : 8;
    if (mbuf_get_left(mb) < at + 4)
        return EBADMSG;
    const uint8_t *p = mbuf_buf(mb) + at;
    const uint32_t ssrc = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    auto decrypt = [rtcp, mb](struct srtp *ctx) {
        return rtcp ? srtcp_decrypt(ctx, mb) : srtp_decrypt(ctx, mb);
    };
    const uint64_t now = tmr_jiffies();
    for (RxSource &src : ms.rx_sources) {
        if (src.srtp && src.ssrc == ssrc) {
            const int err = decrypt(src.srtp);
            if (!err)
                src.used = now;
            return err;
        }
    }
    struct srtp *fresh = nullptr;
    int err = srtp_alloc(&fresh, SRTP_AES_CM_128_HMAC_SHA1_80, ms.remote_key.data(), KEY_LEN, 0);
    if (!err)
        err = decrypt(fresh);
    if (err) {
        mem_deref(fresh);
        return err;
    }
    RxSource *slot = &ms.rx_sources[0];
    for (RxSource &src : ms.rx_sources) {
        if (!src.srtp) {
            slot = &src;
            break;
        }
        if (src.used < slot->used)
            slot = &src;
    }
    deref(slot->srtp);
    *slot = RxSource{ssrc, fresh, now};
    return 0;
}

// Returning true drops the packet. A failure is fatal only after a while of
// nothing but failures on a stream that should be receiving: forged packets
// among good ones are merely dropped.
bool check_decrypt(MediaStream &ms, int err)
{
    const uint64_t now = tmr_jiffies();
    if (!err) {
        ms.last_auth = ms.last_heard = now;
        ms.failing_since = 0;
        return false;
    }
    ++ms.stats.srtp_dropped;
    if (!stream_receives(ms) || ms.held)
        return true;
    if (!ms.failing_since)
        ms.failing_since = now;
    if (now - ms.failing_since >= ms.srtp_fail_timeout_ms &&
        now - ms.last_auth >= ms.srtp_fail_timeout_ms)
        report_failure(ms, err, SRTP_TEXT);
    return true;
}

bool on_srtp_recv(struct sa *, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    return check_decrypt(*ms, rx_decrypt(*ms, mb, false));
}

bool on_srtcp_recv(struct sa *, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    return check_decrypt(*ms, rx_decrypt(*ms, mb, true));
}

// A fresh playout: packets buffered or decoded before a hold or a direction
// change are not played after it.
void restart_playout(MediaStream &ms)
{
    playout_reset(ms.playout);
    ms.rx_len = 0;
    ms.rx_dropped_len = 0;
}

void on_rtp(const struct sa *, const struct rtp_header *hdr, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    ++ms->stats.rtp_received;
    // Telephone events from the peer are not reported upward; they and any
    // payload type outside the session stay out of the playout buffer.
    if (!stream_receives(*ms) || hdr->pt >= ms->rx_kind.size() || ms->rx_kind[hdr->pt] < 0)
        return;
    // A new source starts a fresh playout inside the buffer (its sequence
    // numbers have nothing to do with the old ones).
    if (!ms->rx_ssrc_known || hdr->ssrc != ms->rx_ssrc) {
        if (ms->rx_ssrc_known)
            ++ms->stats.ssrc_changes;
        ms->rx_ssrc = hdr->ssrc;
        ms->rx_ssrc_known = true;
    }
    // Longer than any packet we decode: cut, as the decoder would.
    const size_t len = std::min(mbuf_get_left(mb), MAX_PACKET_PAYLOAD);
    RtpPacket packet{hdr->seq, hdr->ts, hdr->ssrc, hdr->pt,
                     std::vector<uint8_t>(mbuf_buf(mb), mbuf_buf(mb) + len)};
    playout_put(ms->playout, std::move(packet), monotonic_ms());
}

void on_rtcp(const struct sa *, struct rtcp_msg *, void *arg)
{
    ++static_cast<MediaStream *>(arg)->stats.rtcp_received;
}

// 30 bytes are exactly 40 base64 digits, without padding. The digits are
// checked here because base64_decode skips characters it does not know.
bool decode_key(std::string_view b64, std::array<uint8_t, KEY_LEN> &key)
{
    if (b64.size() != KEY_B64_LEN)
        return false;
    for (char ch : b64) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '+' || ch == '/'))
            return false;
    }
    uint8_t buf[KEY_LEN + 4];
    size_t len = sizeof(buf);
    if (base64_decode(b64.data(), b64.size(), buf, &len) || len != KEY_LEN)
        return false;
    std::memcpy(key.data(), buf, KEY_LEN);
    return true;
}

bool is_dtmf_key(char key)
{
    return (key >= '0' && key <= '9') || key == '*' || key == '#' || (key >= 'A' && key <= 'D');
}

}  // namespace

void MediaStreamDelete::operator()(MediaStream *ms) const
{
    if (!ms)
        return;
    media_registry_remove(ms);
    delete ms;
}

int media_alloc(MediaStreamPtr &out, const struct sa *laddr, media_fail_h *fail_h, void *arg)
{
    if (!laddr)
        return EINVAL;
    MediaStreamPtr ms(new (std::nothrow) MediaStream);
    if (!ms)
        return ENOMEM;
    ms->fail_h = fail_h;
    ms->fail_arg = arg;
    tmr_init(&ms->fail_tmr);
    tmr_init(&ms->watch_tmr);
    ms->rx_kind.fill(-1);

    struct sa ip = *laddr;
    sa_set_port(&ip, 0);
    int err = rtp_listen(&ms->rtp, IPPROTO_UDP, &ip, 10000, 60000, true, on_rtp, on_rtcp, ms.get());
    if (!err)
        err = udp_register_helper(&ms->rtp_helper, static_cast<struct udp_sock *>(rtp_sock(ms->rtp)),
                                  0, on_srtp_send, on_srtp_recv, ms.get());
    if (!err)
        err = udp_register_helper(&ms->rtcp_helper, static_cast<struct udp_sock *>(rtcp_sock(ms->rtp)),
                                  0, on_srtcp_send, on_srtcp_recv, ms.get());
    if (!err) {
        rand_bytes(ms->local_key.data(), KEY_LEN);
        size_t len = KEY_B64_LEN;
        err = base64_encode(ms->local_key.data(), KEY_LEN, ms->local_key_b64.data(), &len);
        ms->local_key_b64[std::min(len, KEY_B64_LEN)] = '\0';
    }
    if (!err)
        err = srtp_alloc(&ms->srtp_tx, SRTP_AES_CM_128_HMAC_SHA1_80, ms->local_key.data(), KEY_LEN, 0);
    if (!err)
        err = telev_alloc(&ms->telev, 20);
    if (!err) {
        // Header room, the largest payload and the SRTP tag, so sending never reallocates.
        ms->tx_mb = mbuf_alloc(RTP_HEADER_SIZE + MAX_PACKET_PAYLOAD + 64);
        err = ms->tx_mb ? 0 : ENOMEM;
    }
    if (err)
        return err;
    re_snprintf(ms->cname, sizeof(ms->cname), "norvo-%08x", rand_u32());
    ms->ts = rand_u32();
    ms->devices = media_current_devices();
    media_registry_add(ms.get());
    out = std::move(ms);
    return 0;
}

uint16_t media_rtp_port(const MediaStream &ms)
{
    return sa_port(rtp_local(ms.rtp));
}

uint16_t media_rtcp_port(const MediaStream &ms)
{
    struct sa local;
    if (udp_local_get(static_cast<const struct udp_sock *>(rtcp_sock(ms.rtp)), &local))
        return 0;
    return sa_port(&local);
}

std::string_view media_local_key(const MediaStream &ms)
{
    return ms.local_key_b64.data();
}

int media_update(MediaStream &ms, const MediaParams &p)
{
    CodecKind kind;
    if (!parse_codec_name(p.codec, kind))
        return ENOTSUP;
    std::array<uint8_t, KEY_LEN> key;
    if (!p.remote_rtp || !decode_key(p.remote_key, key))
        return EINVAL;

    // What the peer may send: the send codec and every known format of the session.
    std::array<int8_t, 128> rx_kind;
    rx_kind.fill(-1);
    rx_kind[p.pt & 0x7f] = int8_t(kind);
    for (const MediaFormat &f : p.formats) {
        CodecKind k;
        if (f.pt < rx_kind.size() && int(f.pt) != p.telev_pt && parse_codec_name(f.codec, k))
            rx_kind[f.pt] = int8_t(k);
    }
    std::array<CodecPtr, 3> decoders;
    for (int8_t k : rx_kind) {
        if (k < 0 || ms.decoders[size_t(k)] || decoders[size_t(k)])
            continue;
        decoders[size_t(k)] = codec_alloc(CodecKind(k));
        if (!decoders[size_t(k)])
            return ENOMEM;
    }
    CodecPtr encoder;
    if (!ms.codec || codec_kind(*ms.codec) != kind || ms.pt != p.pt) {
        encoder = codec_alloc(kind);
        if (!encoder)
            return ENOMEM;
    }

    if (!ms.have_remote_key || key != ms.remote_key) {
        clear_rx_sources(ms);
        ms.remote_key = key;
        ms.have_remote_key = true;
        ms.last_auth = tmr_jiffies();
        ms.failing_since = 0;
    }
    for (size_t k = 0; k < decoders.size(); ++k)
        if (decoders[k])
            ms.decoders[k] = std::move(decoders[k]);
    ms.rx_kind = rx_kind;
    if (encoder) {
        ms.codec = std::move(encoder);
        ms.pt = p.pt;
        ms.ts += uint32_t(ms.tx_len / 2);
        ms.tx_len = 0;
    }
    ms.ptime_ms = valid_ptime(p.ptime_ms) ? p.ptime_ms : DEFAULT_PTIME_MS;
    ms.telev_pt = p.telev_pt >= 0 && p.telev_pt <= 127 ? p.telev_pt : -1;
    ms.remote_rtp = *p.remote_rtp;
    if (p.dir != ms.dir)
        ms.last_heard = tmr_jiffies();
    const bool was_receiving = stream_receives(ms);
    ms.dir = p.dir;
    if (!was_receiving && ms.started && stream_receives(ms))
        restart_playout(ms);

    struct sa rtcp_dst = ms.remote_rtp;
    if (p.remote_rtcp && sa_isset(p.remote_rtcp, SA_ALL))
        rtcp_dst = *p.remote_rtcp;
    else
        sa_set_port(&rtcp_dst, uint16_t(sa_port(&ms.remote_rtp) + 1));
    if (!ms.rtcp_started || !sa_cmp(&rtcp_dst, &ms.remote_rtcp, SA_ALL)) {
        ms.remote_rtcp = rtcp_dst;
        rtcp_start(ms.rtp, ms.cname, &ms.remote_rtcp);
        rtcp_set_srate(ms.rtp, 8000, 8000);   // every codec here runs an 8 kHz RTP clock
        ms.rtcp_started = true;
    }
    if (!ms.started) {
        ms.last_heard = tmr_jiffies();
        on_watch_timer(&ms);
    }
    ms.started = true;
    media_refresh_audio();
    return 0;
}

void media_set_established(MediaStream &ms, bool established)
{
    if (established && !ms.established)
        ms.last_heard = tmr_jiffies();
    ms.established = established;
}

void stream_set_timeouts(MediaStream &ms, uint32_t silence_ms, uint32_t srtp_fail_ms)
{
    ms.silence_timeout_ms = silence_ms;
    ms.srtp_fail_timeout_ms = srtp_fail_ms;
    if (tmr_isrunning(&ms.watch_tmr))
        on_watch_timer(&ms);   // re-armed with the new period
}

void media_set_hold(MediaStream &ms, bool held)
{
    if (held != ms.held)
        ms.last_heard = tmr_jiffies();
    if (ms.held && !held)
        restart_playout(ms);
    ms.held = held;
    media_refresh_audio();
}

int media_dtmf_down(MediaStream &ms, char key)
{
    if (!is_dtmf_key(key))
        return EINVAL;
    if (!ms.started || ms.telev_pt < 0)
        return ENOTSUP;
    const int err = telev_send(ms.telev, telev_digit2code(key), false);
    if (!err)
        ms.key_down = true;
    return err;
}

void media_dtmf_up(MediaStream &ms)
{
    if (!ms.key_down)
        return;
    ms.key_down = false;
    telev_send(ms.telev, 0, true);
}

MediaStats media_stats(const MediaStream &ms)
{
    MediaStats st = ms.stats;
    const PlayoutStats p = playout_stats(ms.playout);
    st.frames_late = p.late;
    st.frames_lost = p.lost;
    st.packets_duplicate = p.duplicates;
    st.frames_dropped = p.dropped;
    st.playout_resyncs = p.resyncs;
    st.playout_delay_ms = p.delay_ms;
    st.playout_target_ms = p.target_ms;
    return st;
}

const DevicePair &stream_devices(const MediaStream &ms) { return ms.devices; }
bool stream_started(const MediaStream &ms) { return ms.started; }
bool stream_held(const MediaStream &ms) { return ms.held; }
void stream_set_conference(MediaStream &ms, bool member) { ms.conference = member; }
bool media_in_conference(const MediaStream &ms) { return ms.conference; }

bool stream_sends(const MediaStream &ms)
{
    return ms.started && (ms.dir == MediaDir::SendRecv || ms.dir == MediaDir::SendOnly) &&
           !sa_is_any(&ms.remote_rtp) && sa_port(&ms.remote_rtp) != 0;
}

bool stream_receives(const MediaStream &ms)
{
    return ms.started && (ms.dir == MediaDir::SendRecv || ms.dir == MediaDir::RecvOnly);
}

namespace {

// Decodes or conceals the next item of the playout buffer after the audio
// already waiting. False when the buffer has nothing to give this tick.
bool take_item(MediaStream &ms, bool &concealed)
{
    PlayoutItem item = playout_pull(ms.playout);
    int16_t *out = ms.rx_pcm.data() + ms.rx_len;
    const size_t room = ms.rx_pcm.size() - ms.rx_len;
    if (const auto *p = std::get_if<Playout::Packet>(&item)) {
        const uint8_t pt = p->packet.pt;
        const int8_t kind = pt < ms.rx_kind.size() ? ms.rx_kind[pt] : int8_t(-1);
        if (kind < 0 || !ms.decoders[size_t(kind)])
            return true;
        CodecState &dec = *ms.decoders[size_t(kind)];
        ms.rx_last_kind = kind;
        const std::vector<uint8_t> &payload = p->packet.payload;
        if (p->discard) {
            // Decoded all the same, so the decoder's state runs on.
            ms.rx_dropped_len = codec_decode_samples(dec, payload.data(), payload.size(),
                                                     ms.rx_dropped.data(), ms.rx_dropped.size());
            return true;
        }
        const size_t n = codec_decode_samples(dec, payload.data(), payload.size(), out, room);
        if (ms.rx_dropped_len) {
            conceal_splice(out, ms.rx_dropped.data(), std::min({n, ms.rx_dropped_len, SPLICE_SAMPLES}));
            ms.rx_dropped_len = 0;
        }
        ms.rx_len += n;
        return true;
    }
    if (const auto *m = std::get_if<Playout::Missing>(&item)) {
        const size_t n = std::min(size_t{2} * m->ts_len, room);   // 8 kHz clock, 16 kHz samples
        if (ms.rx_last_kind >= 0 && ms.decoders[size_t(ms.rx_last_kind)])
            codec_conceal_samples(*ms.decoders[size_t(ms.rx_last_kind)], out, n);
        else
            std::fill(out, out + n, int16_t{0});
        ms.rx_len += n;
        concealed = true;
        return true;
    }
    return false;   // Buffering
}

// Plays out `n` samples from the front of the decoded audio.
void consume_rx(MediaStream &ms, size_t n)
{
    n = std::min(n, ms.rx_len);
    std::copy(ms.rx_pcm.begin() + std::ptrdiff_t(n), ms.rx_pcm.begin() + std::ptrdiff_t(ms.rx_len),
              ms.rx_pcm.begin());
    ms.rx_len -= n;
}

}  // namespace

bool stream_receive_frame(MediaStream &ms, int16_t *pcm)
{
    if (!stream_receives(ms)) {
        std::fill(pcm, pcm + FRAME_SAMPLES, int16_t{0});
        return false;
    }
    playout_tick(ms.playout, monotonic_ms());
    // Items of any length (10 to 60 ms) are decoded until one frame is there.
    bool concealed = false;
    while (ms.rx_len < FRAME_SAMPLES && take_item(ms, concealed)) {
    }
    const size_t n = std::min(ms.rx_len, FRAME_SAMPLES);
    std::copy(ms.rx_pcm.begin(), ms.rx_pcm.begin() + std::ptrdiff_t(n), pcm);
    std::fill(pcm + n, pcm + FRAME_SAMPLES, int16_t{0});
    consume_rx(ms, n);
    if (!n)
        return false;
    if (concealed)
        ++ms.stats.frames_concealed;
    else
        ++ms.stats.frames_decoded;
    return true;
}

void stream_skip_frame(MediaStream &ms)
{
    if (!stream_receives(ms))
        return;
    playout_tick(ms.playout, monotonic_ms());
    size_t skipped = std::min(ms.rx_len, FRAME_SAMPLES);
    consume_rx(ms, skipped);
    while (skipped < FRAME_SAMPLES) {
        PlayoutItem item = playout_pull(ms.playout);
        if (const auto *p = std::get_if<Playout::Packet>(&item)) {
            if (!p->discard)
                skipped += 2 * p->packet.payload.size();   // two samples per byte for every codec
        }
        else if (const auto *m = std::get_if<Playout::Missing>(&item)) {
            skipped += 2 * size_t(m->ts_len);
        }
        else {
            break;
        }
    }
}

namespace {

void send_packet(MediaStream &ms, bool marker, uint8_t pt, uint32_t ts)
{
    struct mbuf *mb = ms.tx_mb;
    mb->pos = RTP_HEADER_SIZE;
    const int err = rtp_send(ms.rtp, &ms.remote_rtp, false, marker, pt, ts, mb);
    if (err) {
        if (++ms.send_errors >= FAIL_AFTER)
            report_failure(ms, err, "Flux audio interrompu : envoi impossible");
        return;
    }
    ms.send_errors = 0;
    ++ms.stats.rtp_sent;
}

}  // namespace

void stream_send_frame(MediaStream &ms, const int16_t *pcm)
{
    if (!stream_sends(ms))
        return;
    static const int16_t silence[FRAME_SAMPLES] = {};
    struct mbuf *mb = ms.tx_mb;
    mb->pos = mb->end = RTP_HEADER_SIZE;

    bool marker = false;
    if (ms.telev_pt >= 0 && telev_poll(ms.telev, &marker, mb) == 0) {
        // The event packet goes instead of this frame's audio; the audio
        // waiting for a packet is dropped with it, and the timestamp goes on.
        ms.ts += uint32_t(ms.tx_len / 2);
        ms.tx_len = 0;
        // Every packet of one event carries the timestamp of its first packet.
        if (marker)
            ms.event_ts = ms.ts;
        ms.ts += RTP_TS_STEP;
        send_packet(ms, marker, uint8_t(ms.telev_pt), ms.event_ts);
        return;
    }

    const int16_t *in = pcm ? pcm : silence;
    std::copy(in, in + FRAME_SAMPLES, ms.tx_pcm.begin() + std::ptrdiff_t(ms.tx_len));
    ms.tx_len += FRAME_SAMPLES;
    // One packet per packet time: 30 ms packets go out on every other frame
    // and the one after, 10 ms packets two per frame.
    const size_t packet = MIX_RATE / 1000 * ms.ptime_ms;
    size_t done = 0;
    while (ms.tx_len - done >= packet) {
        mb->pos = mb->end = RTP_HEADER_SIZE;
        const size_t n = codec_encode_samples(*ms.codec, ms.tx_pcm.data() + done, packet,
                                              mb->buf + RTP_HEADER_SIZE);
        mb->end = RTP_HEADER_SIZE + n;
        const uint32_t ts = ms.ts;
        ms.ts += uint32_t(packet / 2);   // 8 kHz RTP clock
        done += packet;
        const uint64_t sent = ms.stats.rtp_sent;
        send_packet(ms, ms.first_packet, ms.pt, ts);
        if (ms.stats.rtp_sent != sent)
            ms.first_packet = false;
    }
    std::copy(ms.tx_pcm.begin() + std::ptrdiff_t(done), ms.tx_pcm.begin() + std::ptrdiff_t(ms.tx_len),
              ms.tx_pcm.begin());
    ms.tx_len -= done;
}
