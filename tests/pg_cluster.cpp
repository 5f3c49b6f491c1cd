// The test run's PostgreSQL cluster, as ctest's fixture: "start FILE" makes and starts one
// and writes down where it is (or why there is none), "stop FILE" stops it and removes its
// folder. The tests that use it find FILE in KORBALIND_PG_CLUSTER.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "tests/pg_server.h"

int main(int argc, char** argv) {
    using korbalind::test::PgServer;
    if (argc != 3) {
        std::fprintf(stderr, "usage: pg_cluster start|stop FILE\n");
        return 2;
    }
    const std::string_view action = argv[1];
    const std::string file = argv[2];
    try {
        std::string why;
        if (action == "start") {
            const auto server = PgServer::Start(why);
            if (!server) {
                PgServer::SaveNone(file, why);
                std::printf("no cluster, the tests that need one skip: %s\n", why.c_str());
                return 0;
            }
            server->Save(file);
            std::printf("cluster written down in %s\n", file.c_str());
            return 0;
        }
        if (action == "stop") {
            {
                const auto server = PgServer::Load(file, why);  // stopped as it goes
            }
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pg_cluster %s: %s\n", argv[1], e.what());
        return 1;
    }
    std::fprintf(stderr, "pg_cluster: no action %s\n", argv[1]);
    return 2;
}
