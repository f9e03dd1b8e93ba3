// CPU of the engine while it watches numbers (bench/presence_cpu.sh): line
// 100 registers, watches COUNT numbers from 101 on (0 = none), waits for
// their lamps, then reports the process's CPU seconds over SECONDS and how
// many lamp changes arrived meanwhile.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "engine_harness.h"
#include "vorovedu.h"

using namespace engine_test;

namespace {

double cpu_seconds()
{
	timespec ts{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

size_t lamps_from(size_t from)
{
	size_t n = 0;
	const auto all = EventLog::instance().all();
	for (size_t i = from; i < all.size(); ++i)
		n += all[i].kind == EV_PRESENCE;
	return n;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc < 3) {
		std::fprintf(stderr, "usage: presence_probe COUNT SECONDS\n");
		return 2;
	}
	const int count = std::atoi(argv[1]);
	const int seconds = std::atoi(argv[2]);
	EngineRun engine(bench_line("100"));
	if (!EventLog::instance().wait_kind(EV_REGISTERED, 20s)) {
		std::fprintf(stderr, "presence_probe: line 100 did not register\n");
		return 1;
	}
	std::string csv;
	for (int i = 0; i < count; ++i)
		csv += (i ? "," : "") + std::to_string(101 + i);
	norvo_sip_watch(csv.c_str());
	// Every lamp reported once past "unknown" before measuring.
	if (count > 0 && !wait_until([&] { return lamps_from(0) >= size_t(2 * count); }, 30s)) {
		std::fprintf(stderr, "presence_probe: the lamps did not come up\n");
		return 1;
	}
	const size_t mark = EventLog::instance().size();
	const double c0 = cpu_seconds();
	wait_until([] { return false; }, std::chrono::seconds(seconds));
	const double used = cpu_seconds() - c0;
	std::printf("watched=%d seconds=%d cpu_s=%.3f lamp_changes=%zu\n", count, seconds, used,
		    lamps_from(mark));
	engine.stop();
	return 0;
}
