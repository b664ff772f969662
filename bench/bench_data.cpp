/*
 * Works out reproducible test data from object and parameter indexes alone, and moves it into
 * lists through the library's own append calls. A Dataset fills its two vectors once, in its
 * constructor, and is only read afterwards. appendAll and appendAllAttributes then walk it in
 * index order into a root made by newObjRoot or newAttrRoot, and deleteRoot gives that root back
 * together with its records. The counting functions look at a finished list, so that a caller can
 * compare it with what the dataset promised.
 */
#include "bench_data.h"

#include <stdio.h>
#include <stdlib.h>

namespace qb {
namespace {

// Tables of a device's object model, each with two instance numbers. No
// template, filled in, is the start of another one.
const char *const kTables[] = {
    "Device.IP.Interface.%zu.IPv4Address.%zu.",         "Device.IP.Interface.%zu.IPv6Address.%zu.",
    "Device.IP.Interface.%zu.IPv6Prefix.%zu.",          "Device.WiFi.AccessPoint.%zu.AssociatedDevice.%zu.",
    "Device.DHCPv4.Server.Pool.%zu.StaticAddress.%zu.", "Device.DHCPv4.Server.Pool.%zu.Client.%zu.",
    "Device.Routing.Router.%zu.IPv4Forwarding.%zu.",    "Device.Firewall.Chain.%zu.Rule.%zu.",
    "Device.Hosts.Host.%zu.IPv4Address.%zu.",           "Device.NAT.InterfaceSetting.%zu.PortMapping.%zu.",
};
constexpr size_t kTableCount = sizeof kTables / sizeof kTables[0];
constexpr size_t kInstancesPerParent = 16;

// The position ties a name to its id: paramId(p) is p + 1, so "Status" at position 1 has id 2.
const char *const kParamNames[kParams] = {
    "Enable",        "Status",      "Alias",           "Name",           "LastChange",
    "LowerLayers",   "IPAddress",   "SubnetMask",      "AddressingType", "DefaultGateway",
    "DNSServers",    "MACAddress",  "MaxBitRate",      "DuplexMode",     "BytesSent",
    "BytesReceived", "PacketsSent", "PacketsReceived", "ErrorsSent",     "X_VENDOR_Priority",
};

std::string tableName(const char *format, size_t parent, size_t instance) {
    char text[QELVO_NAME_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format must take exactly two size_t numbers. The size bound cuts a longer name, so the
    // result is at most QELVO_NAME_SIZE - 1 characters.
    snprintf(text, sizeof text, format, parent, instance);
#pragma GCC diagnostic pop
    return text;
}

// Addresses, counters and hardware-like ids: 11 to 15 characters, 12 on
// average.
std::string makeValue(size_t k, size_t p) {
    char text[QELVO_VALUE_SIZE];
    const unsigned long long mix = (k + 1) * 2654435761ull + (p + 1) * 40503ull;
    switch (p % 3) {
        case 0:
            snprintf(text, sizeof text, "10.%llu.%llu.%llu", mix % 256, (mix >> 8) % 256, (mix >> 16) % 254 + 1);
            break;
        // The offset keeps the number between 100000000000 and 999999999999, which is 12 digits
        // whatever mix is.
        case 1: snprintf(text, sizeof text, "%llu", 100000000000ull + mix % 900000000000ull); break;
        default:
            snprintf(text, sizeof text, "a4:%02llx:%02llx:%02llx", mix % 256, (mix >> 8) % 256, (mix >> 16) % 256);
            break;
    }
    return text;
}

}  // namespace

// Deals objects out to the ten tables in turn, 16 instances to a parent. Object 165 is table 5,
// row 16, hence parent 2, instance 1: "Device.DHCPv4.Server.Pool.2.Client.1.". Values are pushed
// object by object because value() finds them at k * kParams + p.
Dataset::Dataset(size_t objects) {
    names_.reserve(objects);
    values_.reserve(objects * kParams);
    for (size_t k = 0; k < objects; ++k) {
        const size_t row = k / kTableCount;
        names_.push_back(
            tableName(kTables[k % kTableCount], row / kInstancesPerParent + 1, row % kInstancesPerParent + 1));
        for (size_t p = 0; p < kParams; ++p) values_.push_back(makeValue(k, p));
    }
}

const char *Dataset::paramName(size_t p) { return kParamNames[p]; }

uint16_t Dataset::oid(size_t k) const { return static_cast<uint16_t>(k % kTableCount + 1); }

// Counts from 1 among objects of the same oid, which holds for lists filled in index order. Object
// 165 has oid 6 and occurrence 17, after objects 5, 15 and so on up to 155.
uint32_t Dataset::occurrence(size_t k) const { return static_cast<uint32_t>(k / kTableCount + 1); }

double Dataset::meanValueLength() const {
    size_t total = 0;
    for (const std::string &v : values_) total += v.size();
    return values_.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(values_.size());
}

std::string unknownName(size_t i) {
    return tableName("Device.Services.VoiceService.%zu.VoiceProfile.%zu.", i / kInstancesPerParent + 1,
                     i % kInstancesPerParent + 1);
}

ObjNode *newObjRoot() {
    auto *root = static_cast<ObjNode *>(qelvo_calloc(1, sizeof(ObjNode), "bench", __LINE__));
    if (root == nullptr) abort();
    qelvo_initList(&root->link);
    return root;
}

ObjAttrNode *newAttrRoot() {
    auto *root = static_cast<ObjAttrNode *>(qelvo_calloc(1, sizeof(ObjAttrNode), "bench", __LINE__));
    if (root == nullptr) abort();
    qelvo_initList(&root->link);
    return root;
}

void deleteRoot(ObjNode *root) { qelvo_delObj(root, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT); }
void deleteRoot(ObjAttrNode *root) { qelvo_delObj(root, QELVO_ATTR_KIND, QELVO_DEL_WITH_ROOT); }

bool appendAll(ObjNode *root, const Dataset &data) {
    for (size_t k = 0; k < data.objects(); ++k) {
        // The constants 1, 0, 0x10 and, for parameters, 0x3 are matched by floors::build; change
        // them together, or the two lists differ. After a failure the records appended so far stay
        // in the list, and the root is still the caller's.
        ObjNode *obj = qelvo_addObjList(root, data.name(k).c_str(), 1, data.oid(k), 0, 0x10);
        if (obj == nullptr) return false;
        for (size_t p = 0; p < kParams; ++p)
            if (qelvo_addParamList(obj, Dataset::paramName(p), Dataset::paramId(p), data.value(k, p).c_str(), 0x3) ==
                nullptr)
                return false;
    }
    return true;
}

bool appendAllAttributes(ObjAttrNode *root, const Dataset &data) {
    for (size_t k = 0; k < data.objects(); ++k) {
        ObjAttrNode *obj = qelvo_addObjAttrList(root, data.name(k).c_str(), "Interface", 0x1);
        if (obj == nullptr) return false;
        for (size_t p = 0; p < kParams; ++p)
            if (qelvo_addParamAttrList(obj, Dataset::paramName(p), "Default", Dataset::paramName(p), "0-65535",
                                       data.value(k, p).c_str(), 0, 65535, 0, 64, 0x11) == nullptr)
                return false;
    }
    return true;
}

size_t countObjects(ObjNode *root) { return qelvo::objects(*root).size(); }

size_t countRecords(ObjNode *root) {
    size_t n = 0;
    // The root itself is not counted: 1000 objects of 20 parameters give 21000.
    for (ObjNode &obj : qelvo::objects(*root)) n += 1 + qelvo::params(obj).size();
    return n;
}

size_t countParams(ObjNode *obj) { return qelvo::params(*obj).size(); }

// k must be below the number of objects, since the walk does not look for the list's end.
ObjNode *objectNumber(ObjNode *root, size_t k) {
    auto at = qelvo::objects(*root).begin();
    while (k-- > 0) ++at;
    return &*at;
}

}  // namespace qb
