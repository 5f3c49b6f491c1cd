// Rows for job log tests: a pass record with names a listing must keep intact, and the
// log opened or filled in one line.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/pass_record.h"
#include "jobs/job_log.h"

namespace korbalind::test {

inline PassRecord Record(const std::string& port, const std::string& start) {
    PassRecord r;
    r.startTime = start;
    r.port = port;
    r.device = "/dev/tty" + port;
    r.direction = "download";
    r.filePath = "/images/a,\"b\".dld";
    r.fileSize = 8388608;
    r.fileSha256 = std::string(64, 'a');
    r.manufactureIdent = "MIRVANE";
    r.result = "Connectting...";
    return r;
}

inline std::unique_ptr<jobs::JobLog> OpenLog(const std::string& path) {
    auto log = jobs::JobLog::Open(path);
    EXPECT_TRUE(log) << (log ? "" : log.error());
    return log ? std::move(log.value()) : nullptr;
}

// A run id of its own for a record that names none, so that every pass is a row.
inline std::string NextRunId() {
    static std::atomic<int> serial{0};
    return "test-run-" + std::to_string(++serial);
}

// Writes a pass as a run does: its row is found again by run, port and start.
inline void PutPass(jobs::JobLog& log, PassRecord r) {
    if (r.runId.empty()) {
        r.runId = NextRunId();
    }
    const auto written = log.Put(r);
    ASSERT_TRUE(written) << written.error();
}

// Records one finished pass: its start, then its end.
inline void AddPass(jobs::JobLog& log, PassRecord r, bool succeeded, double seconds) {
    if (r.runId.empty()) {
        r.runId = NextRunId();
    }
    PutPass(log, r);
    r.finished = true;
    r.succeeded = succeeded;
    r.endTime = r.startTime;
    r.durationSeconds = seconds;
    if (succeeded) {
        r.result = "Update Success!";
    }
    PutPass(log, r);
}

}  // namespace korbalind::test
