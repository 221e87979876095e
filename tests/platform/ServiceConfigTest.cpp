/*
 * Checks how ServiceConfig::load layers its sources: defaults first, then service.ini from the
 * given folder, then environment values on top. The environment comes through a lookup function,
 * so the tests set values in a map and leave the process's own environment alone. Each test has a
 * fresh temporary folder, which is empty unless write_ini puts a service.ini there.
 */
#include "ServiceConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

struct FakeEnvironment {
    std::map<std::string, std::string> values;
    ServiceConfig::Getenv getenv() const
    {
        // The lookup keeps a pointer to this object and returns pointers into its map, so the
        // object must outlive the load call. A temporary does, as it lives to the end of the full
        // expression.
        return [this](const char* name) -> const char* {
            const auto found = values.find(name);
            return found == values.end() ? nullptr : found->second.c_str();
        };
    }
};

class ServiceConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/vl-config-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override { fs::remove_all(folder_); }
    void write_ini(const std::string& text) { std::ofstream(folder_ / "service.ini") << text; }

    fs::path folder_;
};

} // namespace

TEST_F(ServiceConfigTest, DefaultsAreTheLocalTestPeers)
{
    const ServiceConfig config = ServiceConfig::load(folder_, FakeEnvironment{}.getenv());
    EXPECT_EQ(config.server, "127.0.0.1");
    EXPECT_EQ(config.web, "http://127.0.0.1:18080/");
    EXPECT_EQ(config.bind_address, "");
    EXPECT_EQ(config.broadcast_destinations, std::vector<std::string>{"255.255.255.255"});
    EXPECT_EQ(config.machine_key, "");
}

TEST_F(ServiceConfigTest, IniThenEnvironment)
{
    // One text mixes the awkward forms: a comment, a section head, blanks around "=", a CRLF
    // ending and a line without "=", which is passed over.
    write_ini("; service\n[service]\nserver = 10.1.2.3\r\nweb=http://example.test\nchat=chat.test:3014\nbogus line\n");
    FakeEnvironment env;
    ServiceConfig config = ServiceConfig::load(folder_, env.getenv());
    EXPECT_EQ(config.server, "10.1.2.3");
    EXPECT_EQ(config.web, "http://example.test/") << "the base always ends with /";
    EXPECT_EQ(config.chat, "chat.test:3014");

    env.values = {{"VARBOLINTE_SERVER", "127.0.0.9"},
                  {"VARBOLINTE_BIND", "127.0.0.2"},
                  {"VARBOLINTE_BROADCAST", "127.0.0.3, 127.255.255.255,"},
                  {"VARBOLINTE_MACHINE_KEY", "0123456789ABCDEF"}};
    config = ServiceConfig::load(folder_, env.getenv());
    EXPECT_EQ(config.server, "127.0.0.9");
    EXPECT_EQ(config.web, "http://example.test/");
    EXPECT_EQ(config.bind_address, "127.0.0.2");
    // The blank after the comma is trimmed and the trailing comma adds no empty entry.
    EXPECT_EQ(config.broadcast_destinations, (std::vector<std::string>{"127.0.0.3", "127.255.255.255"}));
    EXPECT_EQ(config.machine_key, "0123456789ABCDEF");
}
