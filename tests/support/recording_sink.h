// A batch sink that keeps what a batch reports, for tests and benchmarks.
#pragma once

#include "shorten/batch.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quenmark::test_support {

class RecordingSink final : public shorten::BatchSink {
public:
    void outcome(const shorten::LinkRecord& record) override
    {
        const std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    void progress(int done, int total) override
    {
        const std::lock_guard lock(mutex_);
        progress_.emplace_back(done, total);
    }
    void rate_limited(bool waiting) override
    {
        const std::lock_guard lock(mutex_);
        waits_.push_back(waiting);
    }
    void problem(const std::string& message) override
    {
        const std::lock_guard lock(mutex_);
        problems_.push_back(message);
    }
    void key_refused(const shorten::LinkRecord& refused) override
    {
        const std::lock_guard lock(mutex_);
        refused_keys_.push_back(refused);
    }

    // The short-link box's lines, in the order they were reported.
    [[nodiscard]] std::vector<std::string> lines() const
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const shorten::LinkRecord& record : records_)
            out.push_back(record.line);
        return out;
    }
    [[nodiscard]] std::vector<shorten::LinkRecord> records() const
    {
        const std::lock_guard lock(mutex_);
        return records_;
    }
    [[nodiscard]] std::vector<std::pair<int, int>> progress() const
    {
        const std::lock_guard lock(mutex_);
        return progress_;
    }
    [[nodiscard]] std::vector<bool> waits() const
    {
        const std::lock_guard lock(mutex_);
        return waits_;
    }
    [[nodiscard]] std::vector<std::string> problems() const
    {
        const std::lock_guard lock(mutex_);
        return problems_;
    }
    [[nodiscard]] std::vector<shorten::LinkRecord> refused_keys() const
    {
        const std::lock_guard lock(mutex_);
        return refused_keys_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<shorten::LinkRecord> records_;
    std::vector<std::pair<int, int>> progress_;
    std::vector<bool> waits_;
    std::vector<std::string> problems_;
    std::vector<shorten::LinkRecord> refused_keys_;
};

} // namespace quenmark::test_support
