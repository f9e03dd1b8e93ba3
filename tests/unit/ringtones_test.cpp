/*
 * Checks sound generation in three layers: samples synthesized for ringtone presets and dialling
 * keys, the WAV image built around them, and the rules that decide which image plays. Samples are
 * measured first, by peak and by strength at one frequency over a time range, then compared with
 * exact values. The playing rules run against an output that logs its calls; RINGING and
 * ACTIVE_WAV, which the play and stop functions share, are read beside that log. Both outlive a
 * single test, so the fixture resets them first. The last test drives the PulseAudio player with
 * no server behind it.
 */
#include "sound/ringtones.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace norvo {
namespace {

using Samples = std::vector<std::int16_t>;

// Index of the first sample at or after the given time. 1/24 s is 1837.5 samples at 44100 Hz, so
// at() gives 1838. Ranges are half-open and both ends are rounded up the same way, so two ranges
// that meet at one time neither share nor skip a sample.
std::size_t at(double seconds)
{
    return static_cast<std::size_t>(std::ceil(seconds * SOUND_RATE));
}

// Amplitude of the `hz` component over [from, to): a sine of amplitude A gives about A.
double tone_amplitude(const Samples &s, double hz, std::size_t from, std::size_t to)
{
    // Correlates the samples with a cosine and a sine at hz. hypot joins the two sums, so the
    // phase of the tone does not matter and i may count from the start of the buffer rather than
    // from the start of the range.
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / SOUND_RATE;
        re += s[i] * std::cos(phase);
        im += s[i] * std::sin(phase);
    }
    // A matching sine sums to about A * n / 2 over n samples, hence the factor 2 over the length.
    // The range must not be empty, and the estimate is close only when it holds many periods: 1/24
    // s of 523.25 Hz holds about 22.
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// An empty range gives 0, which would satisfy a silence check without testing a sample.
int peak(const Samples &s, std::size_t from, std::size_t to)
{
    int p = 0;
    // Widening to int first lets -32768 count as 32768, which 16 signed bits cannot hold.
    for (std::size_t i = from; i < to; ++i)
        p = std::max(p, std::abs(int{s[i]}));
    return p;
}

// Reads four bytes, lowest first, so 42, 0, 0, 0 gives 42. The top byte becomes unsigned before
// its shift because a byte of 0x80 or more moved up by 24 would reach the sign bit of an int. The
// caller keeps i + 3 inside the image.
std::uint32_t u32_at(const WavImage &b, std::size_t i)
{
    return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | std::uint32_t{b[i + 3]} << 24;
}

// About 14745, so a bound of 0.05 * FULL is about 737.
constexpr double FULL = 0.45 * 32767;   // ringtone peak at volume 100

TEST(WavPcm16, CanonicalHeaderThenLittleEndianSamples)
{
    // The negative sample must come out as its two's complement bytes fe ff, and 0x1234 has two
    // different bytes, so a swapped order would show.
    const WavImage image = wav_pcm16({1, -2, 0x1234});
    // The RIFF size leaves out the first 8 bytes: 44 - 8 + 6 data bytes is 42. The format block
    // then says 16 bytes long, PCM, one channel, 44100 samples a second (0xac44), 88200 bytes a
    // second (0x15888), 2 bytes a frame and 16 bits.
    const WavImage expected{
        'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 0x01, 0,
        2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0,
        0x01, 0x00, 0xfe, 0xff, 0x34, 0x12};
    EXPECT_EQ(image, expected);

    // Two bytes a sample give the data size, 36 more the RIFF size and 44 more the image size:
    // 6615 key samples make 13230, 13266 and 13274. No samples still make a complete header.
    const struct { std::size_t samples, bytes, riff, data; } cases[] = {
        {0, 44, 36, 0},
        {DTMF_SAMPLES, 13274, 13266, 13230},
        {RINGTONE_SAMPLES, 229362, 229354, 229318},
    };
    for (const auto &c : cases) {
        const WavImage w = wav_pcm16(Samples(c.samples));
        EXPECT_EQ(w.size(), c.bytes) << c.samples << " samples";
        // The image must be built without spare room, as ACTIVE_WAV keeps it in memory even after
        // the sound has stopped.
        EXPECT_EQ(w.capacity(), c.bytes) << c.samples << " samples";
        EXPECT_EQ(u32_at(w, 4), c.riff) << c.samples << " samples";
        EXPECT_EQ(u32_at(w, 40), c.data) << c.samples << " samples";
    }
}

TEST(RingtonePreset, ReadByExactNameInDisplayOrder)
{
    const char *names[] = {"ClassiqueNorvo", "BureauNordAm", "CarillonDoux", "ImpulsionModerne", "UrgenceDistincte"};
    ASSERT_EQ(RingtonePreset::ALL.size(), std::size(names));
    for (std::size_t i = 0; i < RingtonePreset::ALL.size(); ++i) {
        const RingtonePreset preset = RingtonePreset::ALL[i];
        // A preset's numeric value is its place in ALL, so reordering one without the other fails
        // here.
        EXPECT_EQ(static_cast<std::size_t>(RingtonePreset::ALL[i]), i);
        EXPECT_EQ(preset.name(), names[i]);
        // name() and read_ringtone_preset must undo each other, so renaming a preset means
        // changing both.
        auto read = read_ringtone_preset(nlohmann::json(names[i]));
        ASSERT_TRUE(read.ok()) << names[i];
        EXPECT_EQ(read.value(), preset);
        EXPECT_FALSE(preset.label().empty());
        EXPECT_FALSE(preset.description().empty());
    }
    EXPECT_EQ(RingtonePreset{}, RingtonePreset::ClassiqueNorvo);
    EXPECT_EQ(RingtonePreset(RingtonePreset::UrgenceDistincte).label(), "Sonnerie vive haute priorité");

    // Names are matched as given, with no case folding or trimming: the trailing space is still
    // there in the message. A value that is not text is refused by its JSON type.
    const struct { nlohmann::json value; const char *error; } bad[] = {
        {"classiquenorvo", "sonnerie inconnue : « classiquenorvo »"},
        {"", "sonnerie inconnue : «  »"},
        {"ClassiqueNorvo ", "sonnerie inconnue : « ClassiqueNorvo  »"},
        {0, "texte attendu, nombre entier trouvé"},
        {nullptr, "texte attendu, null trouvé"},
    };
    for (const auto &c : bad) {
        auto read = read_ringtone_preset(c.value);
        ASSERT_FALSE(read.ok()) << c.value.dump();
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(Ringtone, SilentWhereThePatternRests)
{
    // Taken from the sample count, 114659 / 44100 or about 2.59998 s. A round 2.6 s would turn
    // into index 114660 and make peak read one sample past the end.
    const double end = static_cast<double>(RINGTONE_SAMPLES) / SOUND_RATE;
    // Notes that follow each other directly are listed as separate ranges, since one peak over the
    // whole would hide a missing note. CarillonDoux ends at 1.59 s, but its silence is checked
    // from 1.5901 s, which leaves the few samples from about 70119 to 70123 unasserted.
    const struct {
        RingtonePreset preset;
        std::vector<std::pair<double, double>> sounding, silent;   // seconds, [from, to)
    } cases[] = {
        {RingtonePreset::ClassiqueNorvo, {{0, 0.42}, {0.58, 1.05}}, {{0.42, 0.58}, {1.05, end}}},
        {RingtonePreset::BureauNordAm, {{0, 1.4}}, {{1.4, end}}},
        {RingtonePreset::CarillonDoux, {{0, 0.28}, {0.28, 0.56}, {0.56, 0.84}, {0.84, 1.59}}, {{1.5901, end}}},
        {RingtonePreset::ImpulsionModerne, {{0, 0.14}, {0.22, 0.36}, {0.44, 0.58}},
         {{0.14, 0.22}, {0.36, 0.44}, {0.58, end}}},
        {RingtonePreset::UrgenceDistincte, {{0, 1.2}}, {{1.2, end}}},
    };
    for (const auto &c : cases) {
        const Samples s = synthesize_ringtone(c.preset, 100);
        ASSERT_EQ(s.size(), RINGTONE_SAMPLES);
        // A start at zero avoids a click at the onset.
        EXPECT_EQ(s[0], 0) << c.preset.name();
        for (const auto &[from, to] : c.silent)
            EXPECT_EQ(peak(s, at(from), at(to)), 0) << c.preset.name() << " from " << from << " s";
        // The bound is on the peak of the range because single samples of a tone cross zero all
        // the time.
        for (const auto &[from, to] : c.sounding)
            EXPECT_GT(peak(s, at(from), at(to)), 0.3 * FULL) << c.preset.name() << " from " << from << " s";
    }
}

TEST(Ringtone, LevelFollowsVolumeUpTo100)
{
    // This preset adds 440 and 480 Hz at about half of FULL each, so where the two crests meet the
    // sum comes close to the limit and must not pass it.
    const Samples bureau = synthesize_ringtone(RingtonePreset::BureauNordAm, 100);
    EXPECT_LE(peak(bureau, 0, bureau.size()), FULL);
    const Samples urgence = synthesize_ringtone(RingtonePreset::UrgenceDistincte, 100);
    EXPECT_GE(peak(urgence, 0, urgence.size()), 0.999 * FULL);   // no envelope

    for (const RingtonePreset preset : RingtonePreset::ALL) {
        const Samples full = synthesize_ringtone(preset, 100);
        // A volume above 100 acts as 100, sample for sample, so it can neither get louder nor
        // overflow.
        EXPECT_EQ(synthesize_ringtone(preset, 250), full) << preset.name();
        EXPECT_EQ(peak(synthesize_ringtone(preset, 0), 0, RINGTONE_SAMPLES), 0) << preset.name();
        // Samples are whole numbers, so halving loses a fraction: 1371 at volume 100 can only be
        // 685 or 686 at 50, and doubling gives 1370 or 1372. The limit of 2 allows for that and
        // nothing more.
        const Samples half = synthesize_ringtone(preset, 50);
        int worst = 0;
        for (std::size_t i = 0; i < full.size(); ++i)
            worst = std::max(worst, std::abs(2 * half[i] - full[i]));
        EXPECT_LE(worst, 2) << preset.name();
    }
}

TEST(Ringtone, SoundsThePresetsPitches)
{
    // Neighbouring ranges swap their present and absent pitches, which proves that the tones
    // alternate at k/24 s and k/14 s rather than sound together. From 0.58 to 1.05 s one range
    // must show both ClassiqueNorvo pitches, so their bounds fall to 0.35, half of the 0.7 asked
    // of a pitch that has the range to itself.
    const struct {
        RingtonePreset preset;
        double from, to;   // seconds
        std::vector<std::pair<double, double>> present;   // Hz, minimum amplitude as a share of FULL
        std::vector<double> absent;
    } cases[] = {
        {RingtonePreset::ClassiqueNorvo, 0, 1.0 / 24, {{523.25, 0.7}, {1046.5, 0.22}}, {659.25, 1318.5}},
        {RingtonePreset::ClassiqueNorvo, 1.0 / 24, 2.0 / 24, {{659.25, 0.7}, {1318.5, 0.22}}, {523.25, 1046.5}},
        {RingtonePreset::ClassiqueNorvo, 0.58, 1.05, {{523.25, 0.35}, {659.25, 0.35}}, {440}},
        {RingtonePreset::BureauNordAm, 0.1, 1.3, {{440, 0.48}, {480, 0.48}}, {523.25, 620}},
        {RingtonePreset::CarillonDoux, 0, 0.28, {{523.25, 0.15}}, {659.25, 783.99, 1046.5}},
        {RingtonePreset::CarillonDoux, 0.84, 1.0, {{1046.5, 0.15}, {783.99, 0.05}}, {440}},
        {RingtonePreset::ImpulsionModerne, 0.22, 0.36, {{880, 0.4}}, {440, 1320}},
        {RingtonePreset::UrgenceDistincte, 0, 1.0 / 14, {{783.99, 0.95}}, {987.77}},
        {RingtonePreset::UrgenceDistincte, 1.0 / 14, 2.0 / 14, {{987.77, 0.95}}, {783.99}},
    };
    for (const auto &c : cases) {
        const Samples s = synthesize_ringtone(c.preset, 100);
        const auto from = at(c.from), to = at(c.to);
        for (const auto &[hz, share] : c.present)
            EXPECT_GE(tone_amplitude(s, hz, from, to), share * FULL) << c.preset.name() << " " << hz << " Hz at "
                                                                      << c.from << " s";
        for (const double hz : c.absent)
            EXPECT_LT(tone_amplitude(s, hz, from, to), 0.05 * FULL) << c.preset.name() << " " << hz << " Hz at "
                                                                     << c.from << " s";
    }
}

// Single-precision results at pitch changes (the phase runs on), envelope edges
// and onsets; checked against a separate float emulation of the signal table.
TEST(Ringtone, ExactSamplesInSinglePrecision)
{
    // Indices sit right at the edges: 0.42 s is 18522 samples, so 18521 is the last one before it,
    // and 14 * 3150 / 44100 is exactly 1. BureauNordAm still gives 0 at sample 1, where
    // ClassiqueNorvo already gives 1371, because its level rises gradually. Changing the precision
    // or the order of the arithmetic can move these values.
    const struct { RingtonePreset preset; std::size_t index; std::int16_t value; } cases[] = {
        {RingtonePreset::ClassiqueNorvo, 1, 1371},
        {RingtonePreset::ClassiqueNorvo, 1837, -12617},   // last sample at 523.25 Hz
        {RingtonePreset::ClassiqueNorvo, 1838, 560},      // first at 659.25 Hz
        {RingtonePreset::ClassiqueNorvo, 3675, -3171},    // 24 t = 2 exactly
        {RingtonePreset::ClassiqueNorvo, 18521, -11202},  // last before 0.42 s
        {RingtonePreset::ClassiqueNorvo, 25578, 4637},    // 0.58 s
        {RingtonePreset::ClassiqueNorvo, 46304, 12721},   // last before 1.05 s
        {RingtonePreset::BureauNordAm, 1, 0},
        {RingtonePreset::BureauNordAm, 700, -3041},
        {RingtonePreset::BureauNordAm, 59600, -12651},
        {RingtonePreset::BureauNordAm, 61700, -132},
        {RingtonePreset::CarillonDoux, 300, -1303},
        {RingtonePreset::CarillonDoux, 12400, 1013},
        {RingtonePreset::CarillonDoux, 40000, 5825},
        {RingtonePreset::CarillonDoux, 70000, 88},
        {RingtonePreset::ImpulsionModerne, 441, -13021},
        {RingtonePreset::ImpulsionModerne, 9800, -888},
        {RingtonePreset::ImpulsionModerne, 19500, -1597},
        {RingtonePreset::UrgenceDistincte, 3149, -1709},
        {RingtonePreset::UrgenceDistincte, 3150, -4995},  // 14 t = 1: 987.77 Hz, phase from t = 0
        {RingtonePreset::UrgenceDistincte, 52900, 6075},
    };
    for (const auto &c : cases)
        EXPECT_EQ(synthesize_ringtone(c.preset, 100)[c.index], c.value) << c.preset.name() << " [" << c.index << "]";
    // Volume scales in proportion: the table has 5825 for this sample at 100, and 5825 * 0.37 is
    // 2155.25, stored as 2155.
    EXPECT_EQ(synthesize_ringtone(RingtonePreset::CarillonDoux, 37)[40000], 2155);
}

TEST(Dtmf, EachKeySoundsItsTwoFrequencies)
{
    // The key string is the keypad read row by row, so key k has row k / 3 and column k % 3. '0'
    // is k = 10, which gives 941 and 1336 Hz.
    const double rows[] = {697, 770, 852, 941}, columns[] = {1209, 1336, 1477};
    const std::string keys = "123456789*0#";
    // About 5734, half of the tone's peak limit of 11468, because two sines share it.
    const double each = 0.5 * 0.35 * 32767;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto tone = synthesize_dtmf(keys[k]);
        ASSERT_TRUE(tone) << keys[k];
        const Samples &s = *tone;
        ASSERT_EQ(s.size(), DTMF_SAMPLES);
        EXPECT_EQ(s.front(), 0) << keys[k];
        EXPECT_EQ(s.back(), 0) << keys[k];
        EXPECT_LE(peak(s, 0, s.size()), 0.35 * 32767) << keys[k];
        // Compares the first 2.5 ms with the span from 5 to 10 ms, so a tone that starts at full
        // level fails.
        EXPECT_LT(peak(s, 0, 110), peak(s, 220, 440)) << keys[k] << ": fades in";
        // The 0.9 leaves room for the fades at both ends, which lower the average over the whole
        // tone. The other rows must stay under a tenth, about 573.
        for (const double hz : rows)
            if (hz == rows[k / 3])
                EXPECT_GE(tone_amplitude(s, hz, 0, s.size()), 0.9 * each) << keys[k] << " " << hz;
            else
                EXPECT_LT(tone_amplitude(s, hz, 0, s.size()), 0.1 * each) << keys[k] << " " << hz;
        for (const double hz : columns)
            if (hz == columns[k % 3])
                EXPECT_GE(tone_amplitude(s, hz, 0, s.size()), 0.9 * each) << keys[k] << " " << hz;
            else
                EXPECT_LT(tone_amplitude(s, hz, 0, s.size()), 0.1 * each) << keys[k] << " " << hz;
    }
    // Sample 220 is about 5 ms in. The 770 and 1336 Hz sines are near -0.840 and -0.860 there, and
    // their sum times 5734 is about -9749.9. The stored -9749 shows that the fade-in is over and
    // that the fraction is dropped.
    EXPECT_EQ((*synthesize_dtmf('5'))[220], -9749);
    // The letter keys of the DTMF standard are refused too. The message prints the code as a
    // number, since '\0' and a space would not show.
    for (const char key : {'A', 'D', 'a', ' ', '\0', '+'})
        EXPECT_FALSE(synthesize_dtmf(key)) << int{key};
}

// A sound output that writes down what it is asked to do.
class RecordingOutput : public SoundOutput {
public:
    void play(std::shared_ptr<const WavImage> image, bool looping) override
    {
        // The size tells the two kinds of sound apart: 229362 bytes is a ringtone, 13274 a key
        // tone. It has to be read before the next line moves the pointer away.
        log.push_back("play " + std::to_string(image->size()) + (looping ? " en boucle" : " une fois"));
        last = std::move(image);
    }
    void stop() override { log.push_back("stop"); }

    std::vector<std::string> log;
    std::shared_ptr<const WavImage> last;
};

class SoundRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this reset, a looping ringtone left by an earlier test would hold back the keys
        // of the next one.
        RINGING = false;
        ACTIVE_WAV.image.reset();
    }
    // Hands over the log and leaves it empty, so the next check sees only what happened since.
    std::vector<std::string> take_log() { return std::exchange(out.log, {}); }

    RecordingOutput out;
    using Log = std::vector<std::string>;
};

TEST_F(SoundRules, KeyNeverCutsALoopingRingtone)
{
    play_ringtone(out, RingtonePreset::ClassiqueNorvo, 80, true);
    // The stop comes first even though nothing was playing.
    EXPECT_EQ(take_log(), (Log{"stop", "play 229362 en boucle"}));
    EXPECT_TRUE(RINGING);
    const auto ringtone = ACTIVE_WAV.image;
    EXPECT_EQ(ringtone, out.last);
    EXPECT_EQ(*ringtone, wav_pcm16(synthesize_ringtone(RingtonePreset::ClassiqueNorvo, 80)));

    // While RINGING is set, a key neither stops the output nor replaces the image.
    play_dtmf(out, '5');
    EXPECT_EQ(take_log(), Log{});
    EXPECT_EQ(ACTIVE_WAV.image, ringtone);

    stop_ringtone(out);
    EXPECT_EQ(take_log(), Log{"stop"});
    EXPECT_FALSE(RINGING);
    EXPECT_EQ(ACTIVE_WAV.image, ringtone);   // kept after a stop

    play_dtmf(out, '5');
    EXPECT_EQ(take_log(), (Log{"stop", "play 13274 une fois"}));
    EXPECT_EQ(*ACTIVE_WAV.image, wav_pcm16(*synthesize_dtmf('5')));
    EXPECT_EQ(ACTIVE_WAV.image, out.last);
}

TEST_F(SoundRules, SilentLoopStillHoldsKeysBack)
{
    // RINGING follows the looping flag and not the loudness, so volume 0 blocks keys as well.
    play_ringtone(out, RingtonePreset::BureauNordAm, 0, true);
    play_dtmf(out, '1');
    EXPECT_EQ(take_log(), (Log{"stop", "play 229362 en boucle"}));
}

TEST_F(SoundRules, KeyCutsAPreviewButOtherCharactersDoNothing)
{
    play_ringtone(out, RingtonePreset::CarillonDoux, 100, false);
    EXPECT_FALSE(RINGING);
    const auto preview = ACTIVE_WAV.image;
    // Drops the preview's own entries, so the empty log below speaks for the two characters alone.
    take_log();
    for (const char key : {'A', ' '})
        play_dtmf(out, key);
    // The character is refused before anything is stopped, so a stray one does not cut the
    // preview.
    EXPECT_EQ(take_log(), Log{});
    EXPECT_EQ(ACTIVE_WAV.image, preview);

    play_dtmf(out, '#');
    EXPECT_EQ(take_log(), (Log{"stop", "play 13274 une fois"}));
    EXPECT_NE(ACTIVE_WAV.image, preview);
}

TEST_F(SoundRules, SecondRingtoneStopsTheFirstAndTakesItsPlace)
{
    play_ringtone(out, RingtonePreset::UrgenceDistincte, 100, true);
    const auto first = ACTIVE_WAV.image;
    play_ringtone(out, RingtonePreset::ImpulsionModerne, 100, false);
    EXPECT_EQ(take_log(), (Log{"stop", "play 229362 en boucle", "stop", "play 229362 une fois"}));
    // The second ringtone does not loop, so it clears the flag that the first one had set.
    EXPECT_FALSE(RINGING);
    EXPECT_EQ(first.use_count(), 1);   // only this test still holds the first image
    EXPECT_EQ(ACTIVE_WAV.image, out.last);
    EXPECT_EQ(*out.last, wav_pcm16(synthesize_ringtone(RingtonePreset::ImpulsionModerne, 100)));
}

// With no server to talk to, every call returns and nothing is heard.
TEST(PulsePlayer, WithoutServerStaysSilent)
{
    auto image = std::make_shared<const WavImage>(wav_pcm16(*synthesize_dtmf('1')));
    {
        // The inner scope ends the player before the count is read; until then it may still hold
        // an image.
        PulsePlayer player("unix:/nonexistent/norvo-test/native");
        player.play(image, true);
        player.stop();
        player.play(image, false);
        // Three bytes are far shorter than the 44-byte header, so the player has to cope with an
        // image it cannot read.
        player.play(std::make_shared<const WavImage>(WavImage{'n', 'o', 'n'}), false);
        player.play(image, true);
    }
    EXPECT_EQ(image.use_count(), 1);   // the player let go of it
}

}  // namespace
}  // namespace norvo
