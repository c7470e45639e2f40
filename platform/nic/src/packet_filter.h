// The classic BPF programs that keep out of the ring what the port's user never wants, so that such
// frames cost no slot and no wake-up.
#pragma once

#include <linux/filter.h>

#include <vector>

namespace qvp::nic {

// Frames for this host, broadcasts and multicasts, untagged, ARP or IPv4; never the port's own.
std::vector<sock_filter> OwningFilter();
// ARP and IPv4/UDP received; while learning also other IPv4 and what the system sends.
std::vector<sock_filter> WatchingFilter(bool aLearning);

}  // namespace qvp::nic
