#pragma once

#include <memory>

struct CivetCallbacks;

namespace zarvel {

class ProbeMetrics;

// What makes the probe's server answer a scrape of /metrics that asks for
// Prometheus's protobuf format (native histograms on): the server's
// begin_request callback, given to prometheus::Exposer, which serves the
// text as before to every other request. One at a time in a process: the
// callback has no room for a pointer of ours, and finds the metrics here.
class ProtobufScrapes {
public:
    explicit ProtobufScrapes(std::shared_ptr<const ProbeMetrics> metrics);
    ~ProtobufScrapes();
    ProtobufScrapes(const ProtobufScrapes&) = delete;
    ProtobufScrapes& operator=(const ProtobufScrapes&) = delete;

    const CivetCallbacks* Callbacks() const { return callbacks_.get(); }

private:
    std::unique_ptr<CivetCallbacks> callbacks_;
};

}  // namespace zarvel
