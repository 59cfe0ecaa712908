#pragma once
// The status endpoint's answers without the network: what one parsed request head gets (an
// answer, a body to read first, or the live view), as the bytes the transport writes unchanged.
// The transport (status_server.cpp) parses heads and fills StatusHead; nothing here knows sockets.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "headless/status_server.h"

namespace tavrel {

// A request head as the transport parsed it.
struct StatusHead {
    std::string method;
    std::string path;  // the target without its query or fragment
    std::string authorization, host, acceptEncoding, origin, contentLength;
    int hosts = 0;  // Host fields seen
    int authorizations = 0, origins = 0, contentLengths = 0, transferEncodings = 0;
    bool http10 = false;
    bool expectContinue = false;  // "Expect: 100-continue": the body follows our interim answer
    bool websocket = false;  // asks to upgrade the connection to a WebSocket
    bool valid = false;
};

// The whole answer (status line, headers, body) with the headers every answer carries.
std::string statusSimpleAnswer(int status, std::string_view body);

// What a parsed head gets. `liveTaken`: the server can push the live view.
StatusStep statusRoute(const StatusHead& head, const StatusAccess& access,
                       const std::function<StatusSnapshot()>& snapshot, bool actionsTaken, bool liveTaken);

// A POST to /actions/... that passed statusRoute, with its body; `peer` is the client's address.
std::string statusActionReply(const StatusHead& head, const std::string& body, const std::string& peer,
                              const StatusActions& actions);
// The same in two steps, for a transport that applies the change elsewhere: the request, and
// the answer to the fleet's reply.
ControlRequest statusActionRequest(const StatusHead& head, const std::string& body);
std::string statusActionAsker(const std::string& peer);  // `who` for the log
std::string statusReplyAnswer(const ControlReply& reply);

}  // namespace tavrel
