#pragma once
// Log lines of one engine thread, handed to appendLog once at its end.
#include <string>
#include <string_view>

#include "log/operation_log.h"

namespace tavrel {

class PassLog {
public:
    // "%H:%M:%S:〖name〗" + label + detail + CR LF (logLine). The label is the step's text without
    // the closing bracket, e.g. u"存点:" or u"存点:连接服务器失败" (whose detail is empty).
    void add(std::u16string_view name, std::u16string_view label, std::u16string_view detail = {}) {
        text_ += logLine(name, label, detail);
    }
    const std::u16string& text() const { return text_; }

private:
    std::u16string text_;
};

}  // namespace tavrel
