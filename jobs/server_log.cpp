#include "jobs/server_log.h"

#include "jobs/postgres_reader.h"
#include "jobs/postgres_store.h"

namespace korbalind::jobs {

Result<std::unique_ptr<JobStore>> OpenServerStore(const std::string& location) {
    auto opened = PostgresStore::Open(location);
    if (!opened) {
        return Error{opened.error()};
    }
    return std::unique_ptr<JobStore>(std::move(opened.value()));
}

Result<std::unique_ptr<JobSource>> OpenServerReader(const std::string& location) {
    auto opened = PostgresReader::Open(location);
    if (!opened) {
        return Error{opened.error()};
    }
    return std::unique_ptr<JobSource>(std::move(opened.value()));
}

}  // namespace korbalind::jobs
