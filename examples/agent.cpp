// The agent's typical run, in C++: load the local database, read and change
// values, merge a list received from elsewhere, print, store, release.
// Built with -std=c++17 -fno-exceptions -fno-rtti, as device code is.
#include <cstdio>
#include <cstdlib>

#include "qelvo.hpp"

#ifndef QELVO_SAMPLE_DB
#define QELVO_SAMPLE_DB "tr181-device.db"
#endif

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "agent: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *database = argc > 1 ? argv[1] : QELVO_SAMPLE_DB;
    const char *scratch = argc > 2 ? argv[2] : "qelvo-agent-cpp.db";

    unlibqelvoLogLevel = 3;
    unlibqelvoLogType = QELVO_LOG_CONSOLE;  // diagnostics on the console while developing

    qelvo::ObjectList config;
    if (!config.load(database)) return fail("cannot load the local database");
    std::printf("loaded %zu objects from %s\n", config.objects().size(), database);

    if (auto version = config.get("Device.DeviceInfo.", "SoftwareVersion"))
        std::printf("SoftwareVersion = '%s'\n", version->c_str());
    if (!config.edit("Device.DeviceInfo.", "ProvisioningCode", "CPP-AGENT")) return fail("cannot edit");

    // A list that arrived from the management server: names without the
    // final '.', one object the device does not have yet.
    qelvo::ObjectList received;
    ObjNode *info = received.add("Device.DeviceInfo", 1, 10);
    ObjNode *extra = received.add("Device.X_Agent.Session", 1, 11);
    if (info == nullptr || extra == nullptr) return fail("cannot build the received list");
    if (qelvo::ObjectList::addParam(*info, "UpTime", "4711", 1) == nullptr ||
        qelvo::ObjectList::addParam(*extra, "Token", "abc", 1) == nullptr)
        return fail("cannot build the received list");
    if (!received.set(11, 1, "abc-renewed")) return fail("cannot set by identifiers");
    received.print();

    config.merge(received);
    if (auto token = config.get("X_Agent.Session", "Token")) std::printf("merged Token = '%s'\n", token->c_str());

    if (!config.store(scratch)) return fail("cannot store");
    qelvo::ObjectList reloaded;
    if (!reloaded.load(scratch)) return fail("cannot load what was stored");
    std::printf("stored and reloaded %zu objects via %s\n", reloaded.objects().size(), scratch);
    std::remove(scratch);
    return reloaded.objects().size() == config.objects().size() ? 0 : fail("reloaded list differs");
}
