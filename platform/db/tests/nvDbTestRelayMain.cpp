// The tests' relay process: nv_test_relay TARGET_PORT. Relays 127.0.0.1 on a free port to
// TARGET_PORT and says "ok <port>"; then carries out one command a line of its standard input
// (TcpRelay's calls, nvDbTestRelay.h), answering each with a line "ok[ <value>]" once done, and
// ends with the end of its input (its test program's end).
#include "nvDbTestRelayEngine.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using nv::db::test::RelayEngine;

std::string unhex(const std::string &Hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Carries out one command; its answer's value.
std::string run(RelayEngine &Relay, const std::string &Line) {
    std::istringstream in(Line);
    std::string command, arg;
    in >> command >> arg;
    const auto number = [&] { return std::stoll(arg); };
    if (command == "cut")
        Relay.cut(std::chrono::milliseconds(number()));
    else if (command == "cutting")
        return Relay.cutting() ? "1" : "0";
    else if (command == "mute")
        Relay.mute(arg == "1");
    else if (command == "flows") {
        std::string flows;
        for (const uint64_t f : Relay.open_flows())
            flows += (flows.empty() ? "" : " ") + std::to_string(f);
        return flows;
    } else if (command == "freeze") {
        std::string answersOnly;
        in >> answersOnly;
        Relay.freeze(static_cast<uint64_t>(number()), answersOnly == "1");
    } else if (command == "end")
        Relay.end(static_cast<uint64_t>(number()));
    else if (command == "after")
        Relay.freeze_answers_after(unhex(arg));
    else if (command == "hold")
        Relay.hold_new(arg == "1");
    else if (command == "thaw")
        Relay.thaw();
    else if (command == "slow")
        Relay.slow_start(std::chrono::milliseconds(number()));
    else if (command == "rate")
        Relay.rate(number());
    else if (command == "retarget")
        Relay.retarget(static_cast<int>(number()));
    else if (command == "holding")
        return std::to_string(Relay.holding());
    else if (command == "accepted")
        return std::to_string(Relay.accepted());
    else if (command == "taken")
        return std::to_string(Relay.taken());
    else
        throw std::runtime_error("unknown command " + command);
    return {};
}

void answer(const std::string &Value) {
    std::cout << (Value.empty() ? "ok" : "ok " + Value) << std::endl;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nv_test_relay TARGET_PORT\n");
        return 2;
    }
    std::unique_ptr<RelayEngine> relay;
    try {
        relay = std::make_unique<RelayEngine>(std::stoi(argv[1]));
    } catch (const std::exception &e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
    answer(std::to_string(relay->port()));
    for (std::string line; std::getline(std::cin, line);) {
        try {
            answer(run(*relay, line));
        } catch (const std::exception &e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    return 0;
}
