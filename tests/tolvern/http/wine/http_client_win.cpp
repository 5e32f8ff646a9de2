// Performs one request with the WinHTTP transport: reads it from the JSON
// file named first, writes what came of it to the file named second.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "tests/tolvern/http/wine/exchange_json.h"
#include "tolvern/crypto.h"

using namespace testing_http;
using Clock = std::chrono::steady_clock;

// A failed request still exits with 0, because the failure travels in the outcome's `error_kind`;
// 2 means a wrong argument count and 1 an output stream in a failed state.
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: http_client REQUEST.json OUTCOME.json\n");
        return 2;
    }
    std::ifstream in{std::filesystem::path(argv[1]), std::ios::binary};
    const Json j = tolvern::json_parse(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    http::Request request = request_from(j);
    const bool streaming = j.at("stream").get<bool>();
    const long cancel_after = j.at("cancel_after_ms").get<long>();

    Outcome o;
    const auto start = Clock::now();
    // A negative value, such as the default -1, leaves the request without a cancel flag. The
    // lambda holds references to `start` and `cancel_after`, so both must outlive the transfer.
    if (cancel_after >= 0) {
        request.cancelled = [&] {
            return Clock::now() - start > std::chrono::milliseconds(cancel_after);
        };
    }
    // Each report overwrites the one before, so the outcome keeps the last.
    request.sent = [&](std::uint64_t sent, std::uint64_t total) {
        o.sent = sent;
        o.total = total;
    };
    tolvern::crypto::Sha256 digest;
    try {
        if (streaming) {
            http::stream(
                request,
                [&](const http::Response& head) {
                    o.status = head.status;
                    o.headers = head.headers;
                },
                [&](std::string_view piece) {
                    ++o.pieces;
                    o.body_size += piece.size();
                    digest.add(piece);
                    // Size and digest cover every piece, while the kept text stops at BODY_SHOWN:
                    // with 65000 bytes held, a piece of 1000 adds only 536.
                    if (o.body.size() < Outcome::BODY_SHOWN) {
                        o.body.append(piece.substr(0, Outcome::BODY_SHOWN - o.body.size()));
                    }
                });
        } else {
            http::Response r = http::perform(request);
            o.status = r.status;
            o.headers = r.headers;
            o.body_size = r.body.size();
            digest.add(r.body);
            o.body = r.body.substr(0, Outcome::BODY_SHOWN);
        }
        // An exception skips this, leaving the digest empty, but status, headers and pieces
        // already streamed stay in `o`.
        o.body_sha256 = tolvern::crypto::hex(digest.finish());
    } catch (const http::TransportError& e) {
        o.error_kind = kind_name(e.kind());
        o.error = e.what();
    } catch (const std::invalid_argument& e) {
        o.error_kind = "invalid";
        o.error = e.what();
    }
    // Taken after the handlers, so timed-out and cancelled requests carry their duration too.
    o.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::ofstream out{std::filesystem::path(argv[2]), std::ios::binary};
    out << tolvern::json_compact(o.to_json());
    return out ? 0 : 1;
}
