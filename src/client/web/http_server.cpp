#include "client/web/http_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "client/precompliance/scan_report.h"
#include "client/web/access_guard.h"
#include "client/web/json_codec.h"
#include "client/web/page/web_assets.h"

namespace zum::client::web {
namespace {

using nlohmann::json;

constexpr auto kKeepAlive = std::chrono::seconds(10);
// Threads of the HTTP server: every open event stream keeps one.
constexpr size_t kServerThreads = 48;

void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(DumpJson(body), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& text,
               const std::string& kind) {
    SendJson(res, status, ErrorJson(text, kind));
}

struct ReportFormat {
    const char* extension;
    const char* content_type;
    std::string (*render)(const precompliance::ScanReport&);
};
constexpr ReportFormat kReportFormats[] = {
    {"csv", "text/csv; charset=utf-8", precompliance::ReportCsv},
    {"json", "application/json", precompliance::ReportJson},
    {"svg", "image/svg+xml", precompliance::ReportSvg},
    {"html", "text/html; charset=utf-8", precompliance::ReportHtml},
};

}  // namespace

WebConsole::WebConsole(WebConsoleOptions options)
    : options_(std::move(options)),
      session_(std::make_unique<ConsoleSession>(options_.console, hub_)),
      server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_->set_payload_max_length(1u << 20);
    Route();
}

WebConsole::~WebConsole() {
    Shutdown();
}

bool WebConsole::Bind(std::string& problem) {
    if (options_.require_token || !IsLoopbackHost(options_.listen_host)) {
        const auto token = MakeAccessToken();
        if (!token) {
            problem = "no random source for the access token";
            return false;
        }
        token_ = *token;
    }
    const std::string host =
        options_.listen_host == "localhost" ? std::string("127.0.0.1") : options_.listen_host;
    if (options_.listen_port == 0) {
        const int port = server_->bind_to_any_port(host);
        if (port <= 0) {
            problem = "cannot listen on " + options_.listen_host + " (a free port)";
            return false;
        }
        port_ = static_cast<uint16_t>(port);
    } else {
        if (!server_->bind_to_port(host, options_.listen_port)) {
            problem = "cannot listen on " + options_.listen_host + ":" +
                      std::to_string(options_.listen_port) + " (in use, or not an address here)";
            return false;
        }
        port_ = options_.listen_port;
    }
    return true;
}

std::string WebConsole::Url() const {
    const bool v6 = options_.listen_host.find(':') != std::string::npos;
    std::string url = "http://" + (v6 ? "[" + options_.listen_host + "]" : options_.listen_host) +
                      ":" + std::to_string(port_) + "/";
    if (!token_.empty()) url += "?token=" + token_;
    return url;
}

bool WebConsole::Run() {
    running_ = true;
    if (stopping_) {
        running_ = false;
        return true;
    }
    const bool ok = server_->listen_after_bind();
    running_ = false;
    return ok || stopping_;
}

void WebConsole::Shutdown() {
    if (stopping_.exchange(true)) return;
    session_->Shutdown();
    hub_.Close();
    // The listener may not have begun yet: stop it once it has, and wait for it.
    bool stop_sent = false;
    while (running_) {
        if (!stop_sent && server_->is_running()) {
            server_->stop();
            stop_sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void WebConsole::Route() {
    // Access first, for every request (see access_guard.h).
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (token_.empty()) {
            const std::string host_header = req.get_header_value("Host");
            if (!IsLoopbackHost(HostOfHostHeader(host_header))) {
                SendError(res, 403, "the console answers only to a loopback host name",
                          "forbidden");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.has_header("Origin") &&
                req.get_header_value("Origin") != "http://" + host_header) {
                SendError(res, 403, "requests from another site's page are refused", "forbidden");
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (req.path.rfind("/api/", 0) == 0) {
            const std::string token =
                RequestToken(req.get_header_value("Authorization"), req.get_param_value("token"));
            if (!TokensEqual(token, token_)) {
                SendError(res, 401, "the access token is missing or wrong", "unauthorized");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            SendError(res, res.status, res.status == 404 ? "not found" : "request failed",
                      res.status == 404 ? "not_found" : "failed");
        }
    });
    server_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            SendError(res, 500, "internal error", "failed");
        });

    server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200, StateToJson(session_->State()));
    });
    server_->Get("/api/setups", [this](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        for (const SetupListing& setup : session_->Data().Setups())
            list.push_back({{"id", setup.id}, {"name", setup.name}});
        SendJson(res, 200, list);
    });
    server_->Get(R"(/api/setups/([^/]+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     const std::string id = req.matches[1];
                     const auto path = session_->Data().SetupPath(id);
                     if (!path) return SendError(res, 404, "no setup " + id, "not_found");
                     std::string problem;
                     const auto setup = precompliance::LoadScanSetup(path->string(), problem);
                     if (!setup) return SendError(res, 500, problem, "failed");
                     SendJson(res, 200, SetupToJson(*setup));
                 });
    server_->Get("/api/limits", [this](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        for (const LimitListing& limit : session_->Data().Limits()) {
            list.push_back({{"id", limit.id},
                            {"name", limit.name},
                            {"unit", limit.unit},
                            {"detector", limit.detector}});
        }
        SendJson(res, 200, list);
    });
    server_->Get("/api/transducers", [this](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        for (const TransducerListing& part : session_->Data().Transducers())
            list.push_back({{"id", part.id}, {"name", part.name}, {"unit", part.unit}});
        SendJson(res, 200, list);
    });
    server_->Post("/api/scan/start", [this](const httplib::Request& req, httplib::Response& res) {
        const json setup = json::parse(req.body, nullptr, false);
        if (setup.is_discarded()) return SendError(res, 400, "the setup is not JSON", "refused");
        const ConsoleSession::Reply reply = session_->StartScan(setup);
        SendJson(res, reply.status, reply.body);
    });
    server_->Post("/api/scan/stop", [this](const httplib::Request&, httplib::Response& res) {
        const ConsoleSession::Reply reply = session_->StopScan();
        SendJson(res, reply.status, reply.body);
    });
    server_->Get(R"(/api/report\.(csv|json|svg|html))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     const auto report = session_->LastReport();
                     if (!report) return SendError(res, 404, "no scan yet", "not_found");
                     const std::string extension = req.matches[1];
                     for (const ReportFormat& format : kReportFormats) {
                         if (extension != format.extension) continue;
                         res.set_header("Content-Disposition",
                                        "attachment; filename=\"scan_report." + extension + "\"");
                         res.set_content(format.render(*report), format.content_type);
                     }
                 });
    server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        const uint64_t id = session_->Subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, id](size_t, httplib::DataSink& sink) {
                auto chunk = hub_.Next(id, kKeepAlive);
                if (!chunk) return false;  // closed: the stream ends
                if (chunk->empty()) *chunk = ": keepalive\n\n";
                return sink.write(chunk->data(), chunk->size());
            },
            [this, id](bool) { hub_.Unsubscribe(id); });
    });
    // The page's files; anything else is not found.
    server_->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        const WebAsset* asset = FindWebAsset(req.path);
        if (asset == nullptr) return SendError(res, 404, "not found: " + req.path, "not_found");
        res.set_content(std::string(asset->body), std::string(asset->content_type).c_str());
    });
}

}  // namespace zum::client::web
