#pragma once
// A benchmark host that takes the engine's feed on the writing thread and hands every change to
// the benchmark in order.
#include <functional>
#include <mutex>

#include "engine/engine_host.h"

namespace tavrel::bench {

class InlineHost : public EngineHost {
public:
    explicit InlineHost(int rows) : rows_(rows) {}
    ~InlineHost() override { InlineHost::attachRows(nullptr); }

    void attachRows(RowStore* rows) override {
        std::lock_guard lock(mutex_);
        if (store_) store_->setListener(nullptr);
        store_ = rows;
        if (store_)
            store_->setListener([this] {
                std::lock_guard taking(mutex_);
                if (store_)
                    for (const RowChange& c : store_->take()) changed(c);
            });
    }
    int rowCount() const override { return rows_; }

protected:
    virtual void changed(const RowChange& change) = 0;

private:
    int rows_;
    std::recursive_mutex mutex_;
    RowStore* store_ = nullptr;
};

}  // namespace tavrel::bench
