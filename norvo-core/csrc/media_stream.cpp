// media_stream.cpp: one call's RTP/RTCP with SDES-SRTP, jitter buffer and RFC 4733 events.
#include "media_stream.h"

#include "codecs.h"
#include "re_include.h"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

constexpr size_t KEY_LEN = 30;            // AES-128 master key (16) + salt (14)
constexpr size_t KEY_B64_LEN = 40;
constexpr uint32_t JBUF_MIN = 2, JBUF_MAX = 10;   // frames of 20 ms
// Failures are reported after five seconds of nothing but errors.
constexpr unsigned FAIL_AFTER = 250;

template <typename T> void deref(T *&p)
{
    p = static_cast<T *>(mem_deref(p));
}

}  // namespace

struct MediaStream {
    struct rtp_sock *rtp = nullptr;
    struct udp_helper *rtp_helper = nullptr;
    struct udp_helper *rtcp_helper = nullptr;
    struct srtp *srtp_tx = nullptr;
    struct srtp *srtp_rx = nullptr;
    struct jbuf *jb = nullptr;
    struct telev *telev = nullptr;
    struct mbuf *tx_mb = nullptr;
    struct tmr fail_tmr {};

    std::array<uint8_t, KEY_LEN> local_key{};
    std::array<char, KEY_B64_LEN + 1> local_key_b64{};
    std::array<uint8_t, KEY_LEN> remote_key{};
    char cname[24] = {};

    CodecPtr codec;
    uint8_t pt = 0;
    int telev_pt = -1;
    struct sa remote_rtp {};
    struct sa remote_rtcp {};
    MediaDir dir = MediaDir::Inactive;
    bool started = false;
    bool held = false;
    bool conference = false;
    bool rtcp_started = false;
    bool key_down = false;
    bool first_packet = true;
    uint32_t ts = 0;
    uint32_t event_ts = 0;
    uint32_t rx_ssrc = 0;
    bool rx_ssrc_known = false;

    unsigned send_errors = 0;      // consecutive
    unsigned decrypt_errors = 0;   // consecutive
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
        deref(rtp_helper);
        deref(rtcp_helper);
        deref(rtp);
        deref(srtp_tx);
        deref(srtp_rx);
        deref(jb);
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

// Returning true drops the packet.
bool check_decrypt(MediaStream &ms, int err)
{
    if (!err) {
        ms.decrypt_errors = 0;
        return false;
    }
    ++ms.stats.srtp_dropped;
    if (++ms.decrypt_errors >= FAIL_AFTER)
        report_failure(ms, err, "Déchiffrement SRTP impossible : clé refusée");
    return true;
}

bool on_srtp_recv(struct sa *, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    if (!ms->srtp_rx) {
        ++ms->stats.srtp_dropped;
        return true;
    }
    return check_decrypt(*ms, srtp_decrypt(ms->srtp_rx, mb));
}

bool on_srtcp_recv(struct sa *, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    if (!ms->srtp_rx) {
        ++ms->stats.srtp_dropped;
        return true;
    }
    return check_decrypt(*ms, srtcp_decrypt(ms->srtp_rx, mb));
}

void on_rtp(const struct sa *, const struct rtp_header *hdr, struct mbuf *mb, void *arg)
{
    auto *ms = static_cast<MediaStream *>(arg);
    ++ms->stats.rtp_received;
    // Telephone events from the peer are not reported upward; they and any
    // other payload type stay out of the jitter buffer.
    if (!stream_receives(*ms) || hdr->pt != ms->pt)
        return;
    if (!ms->rx_ssrc_known || hdr->ssrc != ms->rx_ssrc) {
        // A new source restarts its sequence numbers: without a flush the
        // buffer would judge every new packet late.
        jbuf_flush(ms->jb);
        ms->rx_ssrc = hdr->ssrc;
        ms->rx_ssrc_known = true;
    }
    jbuf_put(ms->jb, hdr, mb);   // late and duplicate packets are dropped inside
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
        err = jbuf_alloc(&ms->jb, JBUF_MIN, JBUF_MAX);
    if (!err)
        err = telev_alloc(&ms->telev, 20);
    if (!err) {
        // Header room, the largest payload and the SRTP tag, so sending never reallocates.
        ms->tx_mb = mbuf_alloc(RTP_HEADER_SIZE + MAX_PAYLOAD + 64);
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

    if (!ms.srtp_rx || key != ms.remote_key) {
        struct srtp *rx = nullptr;
        int err = srtp_alloc(&rx, SRTP_AES_CM_128_HMAC_SHA1_80, key.data(), KEY_LEN, 0);
        if (err)
            return err;
        mem_deref(ms.srtp_rx);
        ms.srtp_rx = rx;
        ms.remote_key = key;
        ms.decrypt_errors = 0;
    }
    if (!ms.codec || codec_kind(*ms.codec) != kind || ms.pt != p.pt) {
        CodecPtr codec = codec_alloc(kind);
        if (!codec)
            return ENOMEM;
        ms.codec = std::move(codec);
        ms.pt = p.pt;
        jbuf_flush(ms.jb);
    }
    ms.telev_pt = p.telev_pt >= 0 && p.telev_pt <= 127 ? p.telev_pt : -1;
    ms.remote_rtp = *p.remote_rtp;
    ms.dir = p.dir;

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
    ms.started = true;
    media_refresh_audio();
    return 0;
}

void media_set_hold(MediaStream &ms, bool held)
{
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
    return ms.stats;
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

bool stream_receive_frame(MediaStream &ms, int16_t *pcm)
{
    struct rtp_header hdr;
    void *mem = nullptr;
    // EAGAIN still hands out a frame (the one after it is missing).
    const int err = stream_receives(ms) ? jbuf_get(ms.jb, &hdr, &mem) : ENOENT;
    if ((err && err != EAGAIN) || !mem) {
        std::fill(pcm, pcm + FRAME_SAMPLES, int16_t{0});
        if (stream_receives(ms))
            ++ms.stats.frames_concealed;
        return false;
    }
    auto *mb = static_cast<struct mbuf *>(mem);
    codec_decode(*ms.codec, mbuf_buf(mb), mbuf_get_left(mb), pcm);
    mem_deref(mem);
    ++ms.stats.frames_decoded;
    return true;
}

void stream_skip_frame(MediaStream &ms)
{
    struct rtp_header hdr;
    void *mem = nullptr;
    if (stream_receives(ms) && jbuf_get(ms.jb, &hdr, &mem) == 0)
        mem_deref(mem);
    else if (mem)
        mem_deref(mem);
}

void stream_send_frame(MediaStream &ms, const int16_t *pcm)
{
    if (!stream_sends(ms))
        return;
    static const int16_t silence[FRAME_SAMPLES] = {};
    struct mbuf *mb = ms.tx_mb;
    mb->pos = mb->end = RTP_HEADER_SIZE;

    bool marker = false;
    uint8_t pt = ms.pt;
    uint32_t ts = ms.ts;
    if (ms.telev_pt >= 0 && telev_poll(ms.telev, &marker, mb) == 0) {
        // Every packet of one event carries the timestamp of its first packet.
        if (marker)
            ms.event_ts = ms.ts;
        ts = ms.event_ts;
        pt = uint8_t(ms.telev_pt);
    }
    else {
        mb->pos = mb->end = RTP_HEADER_SIZE;
        const size_t n = codec_encode(*ms.codec, pcm ? pcm : silence, mb->buf + RTP_HEADER_SIZE);
        mb->end = RTP_HEADER_SIZE + n;
        marker = ms.first_packet;
    }
    mb->pos = RTP_HEADER_SIZE;
    ms.ts += RTP_TS_STEP;

    const int err = rtp_send(ms.rtp, &ms.remote_rtp, false, marker, pt, ts, mb);
    if (err) {
        if (++ms.send_errors >= FAIL_AFTER)
            report_failure(ms, err, "Flux audio interrompu : envoi impossible");
        return;
    }
    ms.send_errors = 0;
    ms.first_packet = false;
    ++ms.stats.rtp_sent;
}
