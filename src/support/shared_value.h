#pragma once
// A value written by one thread and read by others (cookies, last results, discovered paths).
#include <mutex>
#include <string>
#include <utility>

namespace tavrel {

template <typename T>
class Shared {
public:
    Shared() = default;
    Shared(T v) : value_(std::move(v)) {}
    Shared(const Shared& o) : value_(o.get()) {}
    Shared& operator=(const Shared& o) {
        if (this != &o) set(o.get());
        return *this;
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }
    template <typename F>
    void update(F&& f) {
        std::lock_guard lock(mutex_);
        f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

using SharedText = Shared<std::u16string>;

}  // namespace tavrel
