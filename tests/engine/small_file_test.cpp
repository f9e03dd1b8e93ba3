// The stdio reading of small system files and the first words of a line, as
// the resolver list and the machine id are read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "small_file.h"

using vorovedu::line_head;
using vorovedu::read_small_file;

TEST(SmallFile, LineHeadTakesTheFirstTwoWords)
{
	const struct { const char *line, *first, *second; } cases[] = {
		{"nameserver 192.0.2.53", "nameserver", "192.0.2.53"},
		{"\tnameserver\t\t2001:db8::1  # office", "nameserver", "2001:db8::1"},
		{"nameserver 10.0.0.1\r", "nameserver", "10.0.0.1"},   // a file with CRLF lines
		{"nameserver", "nameserver", ""},
		{"   ", "", ""},
		{"", "", ""},
		{"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", ""},
	};
	for (const auto &c : cases) {
		const auto head = line_head(c.line);
		EXPECT_EQ(head.first, c.first) << "line: " << c.line;
		EXPECT_EQ(head.second, c.second) << "line: " << c.line;
	}
}

TEST(SmallFile, ReadsAtMostTheLimitAndNothingFromAMissingFile)
{
	EXPECT_EQ(read_small_file("/nonexistent/norvo-test"), "");
	char path[] = "/tmp/norvo-small-file-XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	const std::string text = "nameserver 192.0.2.53\nsearch example\n";
	ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
	close(fd);
	EXPECT_EQ(read_small_file(path), text);
	EXPECT_EQ(read_small_file(path, 10), text.substr(0, 10));
	std::remove(path);
}
