#include "app/probe_scrape.h"

#include <CivetServer.h>
#include <civetweb.h>

#include <cstring>
#include <mutex>
#include <string>

#include "app/metrics_protobuf.h"
#include "app/probe_metrics.h"

namespace zarvel {
namespace {

std::mutex& ServedLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const ProbeMetrics>& Served() {
    static std::shared_ptr<const ProbeMetrics> served;
    return served;
}

// 0 leaves the request to the server's handlers (the text page and the rest).
int BeginRequest(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    if (request == nullptr || request->local_uri == nullptr || request->request_method == nullptr) return 0;
    if (std::strcmp(request->local_uri, "/metrics") != 0 || std::strcmp(request->request_method, "GET") != 0)
        return 0;
    const char* accept = mg_get_header(connection, "Accept");
    if (accept == nullptr || !AcceptsProtobuf(accept)) return 0;
    std::shared_ptr<const ProbeMetrics> metrics;
    {
        const std::scoped_lock hold(ServedLock());
        metrics = Served();
    }
    if (!metrics) return 0;
    const std::string page = metrics->Protobuf();
    const std::string type(kProtobufContentType);
    mg_send_http_ok(connection, type.c_str(), static_cast<long long>(page.size()));
    mg_write(connection, page.data(), page.size());
    return 200;
}

}  // namespace

ProtobufScrapes::ProtobufScrapes(std::shared_ptr<const ProbeMetrics> metrics)
    : callbacks_(std::make_unique<CivetCallbacks>()) {
    callbacks_->begin_request = &BeginRequest;
    const std::scoped_lock hold(ServedLock());
    Served() = std::move(metrics);
}

ProtobufScrapes::~ProtobufScrapes() {
    const std::scoped_lock hold(ServedLock());
    Served().reset();
}

}  // namespace zarvel
