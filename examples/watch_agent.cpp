// An agent's change feed: the auto-configuration server's notification modes
// for a few parameters in an ACS list, a watch on the local database, and for
// each change of a parameter that asks for a notification either a message
// at once (active) or a place in the next periodic report (passive).
//   watch_agent [DB [SETS]]   (SETS: end after that many sets of changes)
// Built with -std=c++17 -fno-exceptions -fno-rtti, as device code is.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qelvo.hpp"

#ifndef QELVO_SAMPLE_DB
#define QELVO_SAMPLE_DB "tr181-device.db"
#endif

namespace {

// What the server asked for, as a SetParameterAttributes would leave it.
struct Attribute {
    const char *object, *param;
    uint32_t notification;
};
const Attribute kAttributes[] = {
    {"Device.ManagementServer.", "PeriodicInformInterval", QELVO_NOTIFY_ACTIVE},
    {"Device.ManagementServer.", "URL", QELVO_NOTIFY_ACTIVE},
    {"Device.DeviceInfo.", "ProvisioningCode", QELVO_NOTIFY_PASSIVE},
    {"Device.Time.", "NTPServer1", QELVO_NOTIFY_PASSIVE},
    {"Device.Time.", "Enable", 0},  // disabled: changes go unreported
};

// The parameter's notification flag word in the ACS list, 0 when it has none.
uint32_t notificationOf(const qelvo::AcsList &acs, std::string_view object, std::string_view param) {
    AcsObjNode *obj = qelvo::named(acs.objects(), object);
    AcsParamNode *p = obj != nullptr ? qelvo::named(qelvo::params(*obj), param) : nullptr;
    return p != nullptr ? p->flag : 0;
}

// The changes waiting for the next report; a passive change replaces an
// earlier one of the same parameter (the report carries the value now).
struct Passive {
    char object[QELVO_NAME_SIZE], param[QELVO_NAME_SIZE], value[QELVO_VALUE_SIZE];
};
Passive pending[8];
std::size_t pendingCount = 0;

void collect(std::string_view object, std::string_view param, std::string_view value) {
    std::size_t i = 0;
    while (i < pendingCount && !(object == pending[i].object && param == pending[i].param)) ++i;
    if (i == std::size(pending)) return;  // more than the report holds: the next full report has them
    if (i == pendingCount) ++pendingCount;
    std::snprintf(pending[i].object, sizeof pending[i].object, "%.*s", int(object.size()), object.data());
    std::snprintf(pending[i].param, sizeof pending[i].param, "%.*s", int(param.size()), param.data());
    std::snprintf(pending[i].value, sizeof pending[i].value, "%.*s", int(value.size()), value.data());
}

void report() {
    if (pendingCount == 0) return;
    std::printf("report: %zu passive change(s)\n", pendingCount);
    for (std::size_t i = 0; i < pendingCount; ++i)
        std::printf("  %s%s = '%s'\n", pending[i].object, pending[i].param, pending[i].value);
    pendingCount = 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *database = argc > 1 ? argv[1] : QELVO_SAMPLE_DB;
    const long sets = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    unlibqelvoLogType = 0;  // the library's diagnostics off

    qelvo::AcsList acs;
    for (const Attribute &a : kAttributes) {
        AcsObjNode *obj = qelvo::named(acs.objects(), a.object);
        if (obj == nullptr) obj = acs.add(a.object);
        if (obj == nullptr || qelvo::AcsList::addParam(*obj, a.param, "", a.notification) == nullptr) return 1;
    }

    qelvo::Watch watch(database);
    if (!watch) {
        std::fprintf(stderr, "watch_agent: cannot watch %s: %s\n", database, std::strerror(watch.error()));
        return 1;
    }
    std::printf("watching %s (%zu objects)\n", watch.path(), watch.view().objects().size());
    std::fflush(stdout);
    for (long seen = 0; sets == 0 || seen < sets;) {
        // A periodic report every 5 s without changes; the poll blocks meanwhile.
        const qelvo::Watch::Status status = watch.wait(5000, [&](const qelvo::Change &c) {
            if (c.now == nullptr) return;  // a value removed: nothing to send
            const uint32_t mode = notificationOf(acs, c.object(), c.param());
            if ((mode & QELVO_NOTIFY_ACTIVE) != 0)
                std::printf("active: %.*s%.*s = '%.*s'\n", int(c.object().size()), c.object().data(),
                            int(c.param().size()), c.param().data(), int(c.after().size()), c.after().data());
            else if ((mode & QELVO_NOTIFY_PASSIVE) != 0) collect(c.object(), c.param(), c.after());
        });
        if (status == qelvo::Watch::kNone) report();
        if (status == qelvo::Watch::kNotLoaded) std::printf("the new version does not load; the last good one stays\n");
        if (status == qelvo::Watch::kGone || status == qelvo::Watch::kFailed) return 1;
        if (status != qelvo::Watch::kNone) ++seen;
        std::fflush(stdout);
    }
    report();
    std::printf("watch_agent: done\n");
    return 0;
}
