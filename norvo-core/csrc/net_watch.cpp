#include "net_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "re_include.h"

namespace vorovedu {

namespace {

// A change is acted on once the kernel has been quiet this long: moving an
// address or bringing a link up comes as a burst of messages.
constexpr uint64_t SETTLE_MS = 800;

// The engine reaches its proxies over IPv4 only, so IPv6 news (link-local
// addresses settling, router advertisements, which the kernel also reports as
// link messages of the IPv6 family) changes nothing for the lines.
bool is_network_change(const nlmsghdr *h)
{
	switch (h->nlmsg_type) {
	case RTM_NEWADDR:
	case RTM_DELADDR:
	case RTM_NEWROUTE:
	case RTM_DELROUTE:
		return true;
	case RTM_NEWLINK:
	case RTM_DELLINK: {
		const auto *ifi = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
		return h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)) || ifi->ifi_family != AF_INET6;
	}
	default:
		return false;
	}
}

}  // namespace

struct NetWatch {
	int fd = -1;
	struct tmr settle {};
	net_changed_h *changed = nullptr;
	void *arg = nullptr;
};

namespace {

void on_settled(void *arg)
{
	auto *w = static_cast<NetWatch *>(arg);
	w->changed(w->arg);
}

void on_readable(int flags, void *arg)
{
	auto *w = static_cast<NetWatch *>(arg);
	if (!(flags & FD_READ))
		return;
	bool changed = false;
	alignas(nlmsghdr) char buf[16384];
	for (;;) {
		const ssize_t n = recv(w->fd, buf, sizeof(buf), MSG_DONTWAIT);
		if (n < 0) {
			// ENOBUFS: messages were lost; something changed anyway.
			if (errno == ENOBUFS)
				changed = true;
			if (errno == EINTR || errno == ENOBUFS)
				continue;
			break;
		}
		if (n == 0)
			break;
		int len = static_cast<int>(n);
		for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len);
		     h = NLMSG_NEXT(h, len))
			changed = changed || is_network_change(h);
	}
	if (changed)
		tmr_start(&w->settle, SETTLE_MS, on_settled, w);
}

}  // namespace

int net_watch_start(NetWatch **out, net_changed_h *changed, void *arg)
{
	auto *w = new (std::nothrow) NetWatch;
	if (!w)
		return ENOMEM;
	w->changed = changed;
	w->arg = arg;
	w->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
	sockaddr_nl sa{};
	sa.nl_family = AF_NETLINK;
	sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
	int err = 0;
	if (w->fd < 0 || bind(w->fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
		err = errno ? errno : EINVAL;
	if (!err)
		err = fd_listen(w->fd, FD_READ, on_readable, w);
	if (err) {
		net_watch_stop(w);
		return err;
	}
	*out = w;
	return 0;
}

void net_watch_stop(NetWatch *w)
{
	if (!w)
		return;
	tmr_cancel(&w->settle);
	if (w->fd >= 0) {
		fd_close(w->fd);
		close(w->fd);
	}
	delete w;
}

}  // namespace vorovedu
