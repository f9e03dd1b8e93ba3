#include "resume_watch.h"

#include <dbus/dbus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "re_include.h"
#include "sleep_inhibitor.h"

namespace vorovedu {

namespace {

constexpr uint64_t CLOCK_CHECK_MS = 2000;
// Suspended time shows as the boot clock (and the wall clock) running ahead
// of the monotonic clock; a few seconds at once can only be a sleep. The
// wall clock also moves when the time is corrected, hence its larger margin.
constexpr int64_t BOOT_JUMP_NS = 4'000'000'000;
constexpr int64_t WALL_JUMP_NS = 60'000'000'000;
// logind and the clocks both report one wake-up: the second is ignored.
constexpr int64_t SAME_WAKE_NS = 10'000'000'000;

const char LOGIND_MATCH[] =
	"type='signal',sender='org.freedesktop.login1',"
	"path='/org/freedesktop/login1',"
	"interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

int64_t now_ns(clockid_t id)
{
	timespec ts{};
	clock_gettime(id, &ts);
	return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

struct ResumeWatch {
	DBusConnection *bus = nullptr;
	int fd = -1;
	struct tmr clock_tmr {};
	int64_t boot_offset = 0, wall_offset = 0;
	int64_t last_wake = INT64_MIN / 2;  // monotonic
	resumed_h *resumed = nullptr;
	sleeping_h *sleeping = nullptr;
	void *arg = nullptr;
	int inhibitor = -1;		 // logind's delay inhibitor, when held
	uint32_t inhibitor_serial = 0;	 // its Inhibit call, while unanswered
};

namespace {

void woke(ResumeWatch *w)
{
	const int64_t now = now_ns(CLOCK_MONOTONIC);
	if (now - w->last_wake < SAME_WAKE_NS)
		return;
	w->last_wake = now;
	w->resumed(w->arg);
}

void measure(ResumeWatch *w, int64_t *boot, int64_t *wall)
{
	const int64_t mono = now_ns(CLOCK_MONOTONIC);
	*boot = now_ns(CLOCK_BOOTTIME) - mono;
	*wall = now_ns(CLOCK_REALTIME) - mono;
	(void)w;
}

void on_clock_check(void *arg)
{
	auto *w = static_cast<ResumeWatch *>(arg);
	int64_t boot, wall;
	measure(w, &boot, &wall);
	const bool jumped = boot - w->boot_offset > BOOT_JUMP_NS ||
			    wall - w->wall_offset > WALL_JUMP_NS;
	w->boot_offset = boot;
	w->wall_offset = wall;
	if (jumped)
		woke(w);
	tmr_start(&w->clock_tmr, CLOCK_CHECK_MS, on_clock_check, w);
}

void release_inhibitor(ResumeWatch *w)
{
	if (w->inhibitor >= 0)
		close(w->inhibitor);
	w->inhibitor = -1;
	w->inhibitor_serial = 0;  // a late answer's descriptor goes with its message
}

void close_bus(ResumeWatch *w)
{
	release_inhibitor(w);
	if (w->fd >= 0)
		fd_close(w->fd);
	w->fd = -1;
	if (w->bus) {
		dbus_connection_close(w->bus);
		dbus_connection_unref(w->bus);
	}
	w->bus = nullptr;
}

void on_bus_readable(int, void *arg)
{
	auto *w = static_cast<ResumeWatch *>(arg);
	bool resumed = false, sleeping = false;
	if (!dbus_connection_read_write(w->bus, 0)) {
		close_bus(w);  // the bus went away: the clocks still tell
		return;
	}
	while (DBusMessage *msg = dbus_connection_pop_message(w->bus)) {
		dbus_bool_t going = TRUE;
		int fd = -1;
		if (dbus_message_is_signal(msg, "org.freedesktop.login1.Manager",
					   "PrepareForSleep") &&
		    dbus_message_get_args(msg, nullptr, DBUS_TYPE_BOOLEAN, &going,
					  DBUS_TYPE_INVALID)) {
			if (going)
				sleeping = true;
			else
				resumed = true;
		} else {
			switch (inhibitor_answer(msg, w->inhibitor_serial, &fd)) {
			case InhibitorAnswer::Taken:
				w->inhibitor = fd;
				w->inhibitor_serial = 0;
				break;
			case InhibitorAnswer::Refused:
				w->inhibitor_serial = 0;
				break;
			case InhibitorAnswer::Other:
				break;
			}
		}
		dbus_message_unref(msg);
	}
	if (!dbus_connection_get_is_connected(w->bus))
		close_bus(w);
	if (sleeping) {
		// The wake-up after this sleep is a new one, however soon it comes:
		// the lines wait for it.
		w->last_wake = INT64_MIN / 2;
		if (w->sleeping)
			w->sleeping(w->arg);
	}
	if (resumed)
		woke(w);
}

// The system bus (DBUS_SYSTEM_BUS_ADDRESS when set) with a match on logind's
// sleep signal; false when there is none.
bool open_bus(ResumeWatch *w)
{
	dbus_threads_init_default();  // other parts of the program may use libdbus
	DBusError error;
	dbus_error_init(&error);
	w->bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
	dbus_error_free(&error);
	if (!w->bus)
		return false;
	// libdbus would otherwise end the whole program when the bus goes.
	dbus_connection_set_exit_on_disconnect(w->bus, FALSE);
	dbus_bus_add_match(w->bus, LOGIND_MATCH, nullptr);  // no wait for the answer
	dbus_connection_flush(w->bus);
	int fd = -1;
	if (!dbus_connection_get_unix_fd(w->bus, &fd) ||
	    fd_listen(fd, FD_READ, on_bus_readable, w) != 0) {
		close_bus(w);
		return false;
	}
	w->fd = fd;
	return true;
}

}  // namespace

int resume_watch_start(ResumeWatch **out, resumed_h *resumed, sleeping_h *sleeping,
		       void *arg, bool *bus_watched)
{
	auto *w = new (std::nothrow) ResumeWatch;
	if (!w)
		return ENOMEM;
	w->resumed = resumed;
	w->sleeping = sleeping;
	w->arg = arg;
	*bus_watched = open_bus(w);
	measure(w, &w->boot_offset, &w->wall_offset);
	tmr_start(&w->clock_tmr, CLOCK_CHECK_MS, on_clock_check, w);
	*out = w;
	return 0;
}

void resume_watch_hold_sleep(ResumeWatch *w)
{
	if (!w || !w->bus || w->inhibitor >= 0 || w->inhibitor_serial != 0)
		return;
	if (!inhibitor_request(w->bus, &w->inhibitor_serial))
		w->inhibitor_serial = 0;
}

void resume_watch_let_sleep(ResumeWatch *w)
{
	if (w)
		release_inhibitor(w);
}

void resume_watch_stop(ResumeWatch *w)
{
	if (!w)
		return;
	tmr_cancel(&w->clock_tmr);
	close_bus(w);
	delete w;
}

}  // namespace vorovedu
