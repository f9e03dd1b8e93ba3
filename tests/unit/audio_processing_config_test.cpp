// The echo and noise reduction setting's own file: what it reads, what a bad
// file gives, and that it is written privately.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/audio_processing.h"
#include "temp_dir.h"

using namespace norvo;
using norvo::test::read_file;
using norvo::test::TempDir;
using norvo::test::write_file;

TEST(AudioProcessingSetting, ReadsABooleanAndFallsBackToOnWithAReason)
{
    // A wrong type, a missing key, a root that isn't an object, cut-off JSON and empty text all
    // give on with a problem. Only a real boolean is taken without one.
    const struct { const char *text; bool on; bool problem; } cases[] = {
        {R"({"echo_noise_reduction": false})", false, false},
        {R"({"echo_noise_reduction": true, "later": 1})", true, false},   // unknown keys ignored
        {R"({"echo_noise_reduction": "non"})", true, true},
        {R"({})", true, true},
        {R"([false])", true, true},
        {"{\"echo_noise_reduction\": fal", true, true},
        {"", true, true},
    };
    for (const auto &c : cases) {
        const LoadedAudioProcessing got = parse_audio_processing(c.text);
        EXPECT_EQ(got.echo_noise_reduction, c.on) << c.text;
        EXPECT_EQ(got.problem.has_value(), c.problem) << c.text;
    }
}

TEST(AudioProcessingSetting, MissingFileIsOnAndASaveIsPrivateAndReadBack)
{
    TempDir dir;
    const std::string path = dir.path() + "/audio_processing.json";
    // A file that doesn't exist gives the default with no problem, whereas an empty text is
    // reported as one.
    const LoadedAudioProcessing missing = load_audio_processing(path);
    EXPECT_TRUE(missing.echo_noise_reduction);
    EXPECT_FALSE(missing.problem);

    ASSERT_TRUE(save_audio_processing(false, path));
    // Compares the exact bytes: two-space indent and no newline at the end.
    EXPECT_EQ(read_file(path), "{\n  \"echo_noise_reduction\": false\n}");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Off is the value saved because the fallback is on: reading off back proves it came from the
    // file.
    EXPECT_FALSE(load_audio_processing(path).echo_noise_reduction);

    write_file(path, "corrompu");
    const LoadedAudioProcessing bad = load_audio_processing(path);
    EXPECT_TRUE(bad.echo_noise_reduction);
    // Stops the test here when there is no problem, as the next line dereferences it.
    ASSERT_TRUE(bad.problem);
    EXPECT_NE(bad.problem->find("réduction activée"), std::string::npos) << *bad.problem;
}
