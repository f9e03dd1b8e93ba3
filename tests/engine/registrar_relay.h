// The phone's side of tests/engine/registrar_relay.py (run through
// with-bench.sh for its test PKI): the relay runs while the object lives, its
// steps are read from its log file and it is told what to drop.
#pragma once

#include <fstream>
#include <string>

#include "engine_harness.h"

namespace engine_test {

inline constexpr int RELAY_PORT = 5072;

class RelayRun {
public:
	// `options` are added to the relay's command line.
	RelayRun(const std::string &name, const std::string &options)
		: log_(bench("NORVO_BENCH_RUN") + "/" + name + ".log"),
		  control_(bench("NORVO_BENCH_RUN") + "/" + name + ".control"),
		  proc_("python3 " ENGINE_TEST_DIR "/registrar_relay.py --port " +
			std::to_string(RELAY_PORT) + " --upstream " + bench("NORVO_BENCH_REGISTRAR") +
			" --cert " + bench("NORVO_BENCH_RUN") + "/pki/server.crt --key " +
			bench("NORVO_BENCH_RUN") + "/pki/server.key --log " + log_ + " --control " +
			control_ + " " + options)
	{
		ready_ = wait_until([&] { return has("ready"); }, 10s);
	}
	bool ready() const { return ready_; }
	bool has(const std::string &step) const
	{
		return read_text(log_).find(step + "\n") != std::string::npos;
	}
	std::string text() const { return read_text(log_); }
	// Closes the phone's connection `n` (counted from 1), both its ends.
	void drop(int n) const { std::ofstream(control_, std::ios::app) << "drop " << n << "\n"; }
	static std::string proxy()
	{
		return "sip:127.0.0.1:" + std::to_string(RELAY_PORT) + ";transport=tls";
	}

private:
	std::string log_, control_;
	Background proc_;
	bool ready_ = false;
};

}  // namespace engine_test
