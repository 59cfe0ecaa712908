#pragma once
// One account's exit request ("exit.asp" with its cookie) over its exit connection, what it
// teaches that connection's health, and the row texts that say whether it went out.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/engine_context.h"

namespace tavrel {

// The 操作日志 cell (and the log line's label) of an account after its exit request.
inline constexpr std::u16string_view kExitDone = u"退出江湖:完成";
inline constexpr std::u16string_view kExitFailed = u"退出江湖:连接服务器失败";
// Its connection stayed down through the logout: no exit went out for it.
inline constexpr std::u16string_view kExitLineDown = u"退出江湖:失败，线路中断";

struct ExitOutcome {
    bool sent = false;  // the request went out whole (see httpLogoutGet)
    std::string fault;  // why not: libcurl's words or the proxy's status line
};

// Sends account i's exit request within `deadline` (real time) over its exit connection, whatever
// the request gate says (the logout shuts it first); only the engine's end cuts it short. The
// outcome counts into the connection's health: an exit that went out brings a down connection
// back.
Task<ExitOutcome> sendExit(EngineContext& context, RunState& run, std::size_t i, std::chrono::milliseconds deadline);

}  // namespace tavrel
