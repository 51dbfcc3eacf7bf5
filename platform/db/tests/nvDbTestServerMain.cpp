// The MariaDB server that the test programs of one ctest run share:
// nv_test_mariadb start DIR | stop DIR.
#include "nvDbTestServer.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nv_test_mariadb start|stop DIR\n");
        return 2;
    }
    // Absolute: the server and its installer run in folders of their own.
    const std::string command = argv[1],
                      dir = std::filesystem::absolute(argv[2]).lexically_normal().string();
    try {
        if (command == "start")
            nv::db::test::MariaDbServer::start_detached(dir);
        else if (command == "stop")
            nv::db::test::MariaDbServer::stop_detached(dir);
        else
            throw std::runtime_error("unknown command " + command);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nv_test_mariadb %s: %s\n", command.c_str(), e.what());
        return 1;
    }
    return 0;
}
