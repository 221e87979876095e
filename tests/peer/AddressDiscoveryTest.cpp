/*
 * Feeds made-up adapter lists to the address discovery and compares the address list, MAC and
 * broadcast it settles on. The helpers build adapters that are up, with a valid MAC unless a case
 * gives another, so each case spells out only what matters to it. The route table parser is tested
 * on a fixed text, and one last test reads the real interfaces of the machine it runs on.
 */
#include "core/network/AddressDiscovery.h"

#include <gtest/gtest.h>

namespace {

// Gateways default to none and the MAC to a usable one; an adapter with a gateway or without a MAC
// has to say so.
NetworkInterfaceInfo adapter(const std::string& name, std::vector<InterfaceIpv4> addresses,
                             std::vector<std::string> gateways = {},
                             std::vector<unsigned char> hardware = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})
{
    NetworkInterfaceInfo info;
    info.name = name;
    info.up = true;
    info.ipv4 = std::move(addresses);
    info.gateways = std::move(gateways);
    info.hardware = std::move(hardware);
    return info;
}

InterfaceIpv4 entry(const std::string& address, const std::string& mask = "255.255.255.0")
{
    // The broadcast address is worked out from the mask, so entries made here always have one
    // unless the address is empty. Cases that need an entry without a broadcast write the braces
    // themselves.
    return {address, mask, address.empty() ? "" : broadcast_of(address, mask)};
}

NetworkInterfaceInfo loopback()
{
    // An all-zero MAC and an empty broadcast keep this adapter from supplying either value.
    NetworkInterfaceInfo info = adapter("lo", {{"127.0.0.1", "255.0.0.0", ""}}, {}, {0, 0, 0, 0, 0, 0});
    info.loopback = true;
    return info;
}

} // namespace

TEST(AddressDiscovery, MacAndBroadcastTexts)
{
    EXPECT_EQ(format_mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(format_mac({0xAB}), "AB");
    EXPECT_EQ(format_mac({}), "");
    EXPECT_EQ(broadcast_of("192.168.1.5", "255.255.255.0"), "192.168.1.255");
    EXPECT_EQ(broadcast_of("10.0.0.7", "255.0.0.0"), "10.255.255.255");
    // The mask's third byte is 240, which leaves the low four bits to the host: 5 becomes 15, and
    // the last byte 255.
    EXPECT_EQ(broadcast_of("172.16.5.9", "255.255.240.0"), "172.16.15.255");
    // An unreadable mask falls back to the limited broadcast address.
    EXPECT_EQ(broadcast_of("10.1.2.3", "not a mask"), "255.255.255.255");
}

TEST(AddressDiscovery, Table)
{
    // Differs from the helper's default MAC, so a case shows which adapter the MAC was taken from.
    const std::vector<unsigned char> mac2 = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
    struct Case {
        const char* name;
        std::vector<NetworkInterfaceInfo> interfaces;
        bool found;
        std::string ip;
        std::string mac;
        std::string broadcast;
    };
    // Adapters with a real gateway are preferred, and broadcast interfaces are used only when
    // there is none. Addresses are joined with a bar up to the length limit: three of 15
    // characters take 47 with their bars, and a fourth would make 63. The MAC and broadcast come
    // from the last adapter, which is why the order of adapters in a case matters.
    const std::vector<Case> cases = {
        {"one gateway adapter",
         {loopback(), adapter("eth0", {entry("192.168.1.5")}, {"192.168.1.1"})},
         true, "192.168.1.5", "00:1A:2B:3C:4D:5E", "192.168.1.255"},
        {"two gateway adapters: both addresses, the last one's MAC and broadcast",
         {adapter("eth0", {entry("192.168.1.5")}, {"192.168.1.1"}),
          adapter("wlan0", {entry("10.0.0.7", "255.0.0.0")}, {"10.0.0.1"}, mac2)},
         true, "192.168.1.5|10.0.0.7", "AA:BB:CC:DD:EE:01", "10.255.255.255"},
        {"a third address that would reach 50 characters is left out",
         {adapter("a", {entry("192.168.100.105"), entry("192.168.100.106")}, {"192.168.100.1"}),
          adapter("b", {entry("192.168.100.107"), entry("192.168.100.108")}, {"192.168.100.1"})},
         true, "192.168.100.105|192.168.100.106|192.168.100.107", "00:1A:2B:3C:4D:5E", "192.168.100.255"},
        {"gateways 0.0.0.0 and short texts do not count: the broadcast interfaces decide",
         {adapter("eth0", {entry("192.168.1.5")}, {"0.0.0.0", "1.2", ""})},
         true, "192.168.1.5", "00:1A:2B:3C:4D:5E", "192.168.1.255"},
        {"a trailing 0.0.0.0 entry clears the MAC; the interface holding the address refills it",
         {adapter("eth0", {entry("192.168.1.5"), entry("0.0.0.0")}, {"192.168.1.1"}, mac2)},
         true, "192.168.1.5", "AA:BB:CC:DD:EE:01", "192.168.1.255"},
        {"MAC cleared and no interface holds the joined list: the last usable interface",
         {adapter("eth0", {entry("192.168.1.5")}, {"192.168.1.1"}, mac2),
          adapter("eth1", {entry("10.0.0.7"), entry("0.0.0.0")}, {"10.0.0.1"})},
         true, "192.168.1.5|10.0.0.7", "00:1A:2B:3C:4D:5E", "10.0.0.255"},
        {"no gateway anywhere: every broadcast interface, loopback never",
         {loopback(), adapter("eth0", {entry("172.16.5.9", "255.255.240.0")}, {}, mac2)},
         true, "172.16.5.9", "AA:BB:CC:DD:EE:01", "172.16.15.255"},
        {"point-to-point link without broadcast and loopback only: nothing",
         {loopback(), adapter("tun0", {{"10.8.0.2", "255.255.255.255", ""}}, {})},
         false, "", "", ""},
        {"found without any usable MAC: still found, MAC empty",
         {adapter("eth0", {entry("192.168.1.5")}, {"192.168.1.1"}, {})},
         true, "192.168.1.5", "", "192.168.1.255"},
        {"no interfaces", {}, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AddressDiscovery result = discover_address(c.interfaces);
        EXPECT_EQ(result.found, c.found);
        EXPECT_EQ(result.ip, c.ip);
        // The limit itself is already too long: the list has to stay strictly below it.
        EXPECT_LT(result.ip.size(), kIpListLimit);
        EXPECT_EQ(result.mac, c.mac);
        EXPECT_EQ(result.broadcast, c.broadcast);
    }
}

// Only eth2 qualifies, as the first two fail on their hardware address and eth3 on its missing
// broadcast. An address held by an unusable adapter gives an empty text, while any_mac passes over
// such adapters.
TEST(AddressDiscovery, UsableMacNeedsAFullNonZeroHardwareAddress)
{
    const std::vector<NetworkInterfaceInfo> interfaces = {
        adapter("eth0", {entry("192.168.1.5")}, {}, {0x00, 0x11}),                // too short
        adapter("eth1", {entry("192.168.2.5")}, {}, {0, 0, 0, 0, 0, 0}),          // all zero
        adapter("eth2", {entry("192.168.3.5")}, {}, {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}),
        adapter("eth3", {{"192.168.4.5", "255.255.255.0", ""}}, {}, {0x02, 0, 0, 0, 0, 9}), // no broadcast
    };
    EXPECT_EQ(mac_for_ip(interfaces, "192.168.1.5"), "");
    EXPECT_EQ(mac_for_ip(interfaces, "192.168.3.5"), "02:42:AC:11:00:02");
    EXPECT_EQ(mac_for_ip(interfaces, "192.168.4.5"), "");
    EXPECT_EQ(any_mac(interfaces), "02:42:AC:11:00:02");
}

TEST(AddressDiscovery, BoundAddressIsTheClientsOwn)
{
    const std::vector<NetworkInterfaceInfo> interfaces = {
        loopback(), adapter("eth0", {entry("192.168.1.5")}, {"192.168.1.1"})};
    const AddressDiscovery local = discover_address(interfaces, "127.0.0.3");
    EXPECT_TRUE(local.found);
    EXPECT_EQ(local.ip, "127.0.0.3");
    EXPECT_EQ(local.broadcast, "127.255.255.255");
    EXPECT_EQ(local.mac, "00:1A:2B:3C:4D:5E");
    const AddressDiscovery lan = discover_address(interfaces, "192.168.1.5");
    EXPECT_EQ(lan.ip, "192.168.1.5");
    EXPECT_EQ(lan.broadcast, "192.168.1.255");
    // A bound address that belongs to no adapter is refused; the discovery does not fall back to
    // eth0's address.
    const AddressDiscovery foreign = discover_address(interfaces, "203.0.113.7");
    EXPECT_FALSE(foreign.found) << "not an address of this machine";
    EXPECT_EQ(foreign.ip, "");
}

// The addresses are hexadecimal with the bytes in reverse order: 0101A8C0 reads C0 A8 01 01, which
// is 192.168.1.1. A default route has destination 0 and the flags for up (1) and gateway (2)
// together, so eth0's second line and down0 are left out. The last two lines check that malformed
// rows are skipped without ending the parse.
TEST(LocalNetwork, DefaultGatewaysFromTheRouteTable)
{
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "down0\t00000000\t0100000A\t0002\t0\t0\t600\t00000000\t0\t0\t0\n"
        "bad\tzz\t0100000A\t0003\n"
        "short\n";
    const auto gateways = parse_default_gateways(table);
    ASSERT_EQ(gateways.size(), 2u);
    EXPECT_EQ(gateways[0], (std::pair<std::string, std::string>("eth0", "192.168.1.1")));
    EXPECT_EQ(gateways[1], (std::pair<std::string, std::string>("wlan0", "10.0.0.1")));
}

// Runs against the real system, so it relies only on what a usual host has: a loopback interface
// whose first address is 127.0.0.1.
TEST(LocalNetwork, ThisMachineHasALoopbackInterface)
{
    bool loopback_seen = false;
    for (const NetworkInterfaceInfo& info : network_interfaces()) {
        if (info.loopback) {
            loopback_seen = true;
            // Asserted, because the next line reads the first element.
            ASSERT_FALSE(info.ipv4.empty());
            EXPECT_EQ(info.ipv4[0].address, "127.0.0.1");
        }
    }
    EXPECT_TRUE(loopback_seen);
}
