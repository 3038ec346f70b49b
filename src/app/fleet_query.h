#pragma once

#include <string>
#include <variant>
#include <vector>

#include "report/fleet_table.h"

namespace zarvel {

// The fleet as the Prometheus at `address` ("http://prometheus:9090", with a
// path prefix if it has one) sees it over the last `since` ("24h"): its
// HTTP API asked with libcurl, one instant query after another, and the
// answers ranked (RankFleet). Else a message naming the address and what was
// asked: no such host, not a Prometheus, a query refused, no Zarvel series.
// Blocks until the last answer, up to 30 s a query; only reads the network,
// and may be called off the UI thread.
std::variant<std::vector<FleetProbe>, std::string> AskFleet(const std::string& address,
                                                            const std::string& since);

// Empty when `address` can be asked: http:// or https:// and a host; else why not.
std::string FleetAddressProblem(const std::string& address);

}  // namespace zarvel
