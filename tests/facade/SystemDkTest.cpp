/*
 * Runs the facade against the recording stub: a test scripts what an export answers, calls the
 * facade, then compares the returned value and often the recorded line. The loaded stub and its
 * log are shared by the whole run, so a test resets it before relying on its calls or scripts.
 * Variants with no library or with one export left out show what the facade answers by itself.
 * Calls made on worker threads are checked by waiting for their line to appear.
 */
#include "StubLibrary.h"
#include "core/facade/SYSTEM_DK.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Makes a handle from a plain number; the stub only prints it, so 5 is recorded as "h5".
VL_ContHandle handle(std::intptr_t value)
{
    return reinterpret_cast<VL_ContHandle>(value);
}

} // namespace

// The facade turns the library's truth value round: 1 becomes 0 for success and 0 becomes 1.
// Without a library both calls report 1, a failure.
TEST(SystemDk, SendAndReceiveGiveZeroForSuccess)
{
    const StubLibrary& full = StubLibrary::get("full");
    const SYSTEM_DK facade(full.module());
    char block[1025] = "duvrekok";
    int received = 0;
    struct Case {
        long long library_answer;
        int expected;
    };
    for (const Case& c : {Case{1, 0}, Case{0, 1}}) {
        // Needed in each round: the last scripted answer stays queued, so without the reset the
        // second round would be answered with the first round's 1 again.
        full.reset();
        full.script("DLL_Cont_send", c.library_answer);
        full.script("DLL_Cont_recv", c.library_answer);
        EXPECT_EQ(facade.cont_send(handle(5), block, 1025), c.expected);
        EXPECT_EQ(facade.cont_recv(handle(5), block, 1025, &received), c.expected);
    }
    const SYSTEM_DK absent(StubLibrary::get("none").module());
    EXPECT_EQ(absent.cont_send(handle(5), block, 1025), 1);
    EXPECT_EQ(absent.cont_recv(handle(5), block, 1025, &received), 1);
}

// Unlike sending, a flush that cannot be asked for reports 0. Only a library that has the export
// and answers 0 makes it 1.
TEST(SystemDk, FlushGivesZeroWhenAcknowledgedOrWhenTheLibraryCannotTell)
{
    const StubLibrary& full = StubLibrary::get("full");
    const SYSTEM_DK facade(full.module());
    for (const auto& [library_answer, expected] : {std::pair<long long, int>{1, 0}, {0, 1}}) {
        full.reset();
        full.script("DLL_Cont_flush", library_answer);
        EXPECT_EQ(facade.cont_flush(handle(5), 2500), expected);
        EXPECT_EQ(full.calls(), std::vector<std::string>{"DLL_Cont_flush|h5|2500"});
    }
    // A library from before the export: a send counts on its own, as it always did.
    EXPECT_EQ(SYSTEM_DK(StubLibrary::get("without_flush").module()).cont_flush(handle(5), 2500), 0);
    EXPECT_EQ(SYSTEM_DK(StubLibrary::get("none").module()).cont_flush(handle(5), 2500), 0);
}

// The handle is passed by reference and set to null on every path, while the return value still
// carries the library's answer.
TEST(SystemDk, CloseNullsTheCallersHandleWhateverTheLibrarySays)
{
    const StubLibrary& full = StubLibrary::get("full");
    const SYSTEM_DK facade(full.module());

    full.reset();
    VL_ContHandle connection = nullptr;
    // Closing a null handle counts as done and returns 1.
    EXPECT_EQ(facade.cont_close(connection), 1);
    EXPECT_TRUE(full.calls().empty()) << "a null handle is not handed to the library";

    struct Case {
        long long library_answer;
        int expected;
    };
    for (const Case& c : {Case{1, 1}, Case{0, 0}}) {
        full.reset();
        full.script("DLL_Cont_close", c.library_answer);
        // Set anew in each round, because the close before it left the variable null.
        connection = handle(77);
        EXPECT_EQ(facade.cont_close(connection), c.expected);
        EXPECT_EQ(connection, nullptr);
        EXPECT_EQ(full.calls(), std::vector<std::string>{"DLL_Cont_close|h77"});
        // A second close of the same variable is harmless: nothing reaches the library.
        EXPECT_EQ(facade.cont_close(connection), 1);
        EXPECT_EQ(full.calls().size(), 1u);
    }

    const SYSTEM_DK absent(StubLibrary::get("none").module());
    connection = handle(77);
    // With no library the close reports 0, yet the handle is nulled all the same.
    EXPECT_EQ(absent.cont_close(connection), 0);
    EXPECT_EQ(connection, nullptr);
}

// Facade calls that return a handle give null when the library is absent, so callers can test for
// null alone; with the stub present they pass on its default 0x5150.
TEST(SystemDk, AMissingLibraryNeverLooksLikeAConnectionOrAJob)
{
    for (const char* variant : {"none", "full"}) {
        const StubLibrary& stub = StubLibrary::get(variant);
        const SYSTEM_DK facade(stub.module());
        stub.reset();
        const bool present = stub.module().loaded();
        EXPECT_EQ(facade.cont_connect("127.0.0.2", "peer", "1000"), present ? handle(0x5150) : nullptr) << variant;
        EXPECT_EQ(facade.file_send_or_recv("a", "b", "c", "d", "e", "f", "g", "h", false, false, 100, "k", nullptr, 0),
                  present ? handle(0x5150) : nullptr)
            << variant;
        EXPECT_EQ(facade.file_send_or_recv_data(VL_File_Transfer_Data(), "k", nullptr),
                  present ? handle(0x5150) : nullptr)
            << variant;
        // The binding itself keeps -1 as its answer for a missing export.
        EXPECT_EQ(facade.DLL_Cont_setsocket(3, 2), present ? handle(0x5150) : ContBinding::missing_handle());
    }
    const StubLibrary& full = StubLibrary::get("full");
    full.reset();
    // Here the library is loaded but answers 0, which must also come out as null.
    full.script("DLL_Cont_connect", 0);
    EXPECT_EQ(SYSTEM_DK(full.module()).cont_connect("127.0.0.2", "peer", "1000"), nullptr);
}

// A list of 3000 characters arrives as its first 1024, while the shorter texts pass through whole.
TEST(SystemDk, ConnectTextsReachTheLibraryCutTo1024Bytes)
{
    const StubLibrary& full = StubLibrary::get("full");
    full.reset();
    const std::string long_list(3000, '1');
    SYSTEM_DK(full.module()).cont_connect(long_list, "@C++3381|K1a", "1000");
    EXPECT_EQ(full.calls(),
              std::vector<std::string>{"DLL_Cont_connect|'" + std::string(1024, '1') + "'|'@C++3381|K1a'|'1000'"});
}

// Checks the order in which a record is spread over the export's arguments. Its second flag is not
// set here and so arrives as b0.
TEST(SystemDk, ARecordTravelsAsItsEightTextsThenFlagsTypeKeyHandleAndZero)
{
    VL_File_Transfer_Data record;
    record.set_local_ip("10.0.0.1");
    record.set_local_instance("@C++3381|MEa");
    record.set_peer_ip("10.0.0.2|10.0.0.3");
    record.set_peer_instance("@C++3381|YOUb");
    record.set_text3("/home/me/a");
    record.set_text4("/share/a");
    record.set_text5("five");
    record.set_text6("six");
    record.set_flag1(true);
    record.set_type(201);
    // The part common to both exports. A bar inside a peer list is plain text within the quotes
    // and does not separate arguments.
    const std::string fields = "'10.0.0.1'|'@C++3381|MEa'|'10.0.0.2|10.0.0.3'|'@C++3381|YOUb'|'/home/me/a'|"
                               "'/share/a'|'five'|'six'|b1|b0|201|";

    const StubLibrary& full = StubLibrary::get("full");
    full.reset();
    const SYSTEM_DK facade(full.module());
    // The key is cut as well: of 2000 characters 1024 arrive, followed by the handle and the
    // constant 0.
    EXPECT_EQ(facade.file_send_or_recv_data(record, std::string(2000, 'k'), handle(9)), handle(0x5150));
    EXPECT_EQ(full.calls(),
              std::vector<std::string>{"DLL_FileSendorRecv|" + fields + "'" + std::string(1024, 'k') + "'|h9|0"});

    full.reset();
    // The call itself runs on a worker, so the line may appear only after this returns; hence the
    // wait below.
    EXPECT_EQ(facade.reconnect_record_in_thread(record, "0123abcd", handle(9)), 0);
    EXPECT_EQ(full.wait_for_call("DLL_Reconnect"), "DLL_Reconnect|" + fields + "'0123abcd'|h9");
}

TEST(SystemDk, CloseWorkerOwnsItsCopyOfTheKey)
{
    const StubLibrary& full = StubLibrary::get("full");
    full.reset();
    {
        std::string key = "0123456789abcdef0123456789abcdef";
        EXPECT_EQ(SYSTEM_DK(full.module()).close_socket_in_thread(key), 0);
        // Overwrites the caller's text, which is then destroyed at the end of the block. A worker
        // that had kept a reference could record x's in place of the key.
        key.assign(key.size(), 'x');
    }
    EXPECT_EQ(full.wait_for_call("DLL_Close_socket"), "DLL_Close_socket|'0123456789abcdef0123456789abcdef'");

    // wait_for_call() returns the first matching call, so without this reset it would find the one
    // from above.
    full.reset();
    SYSTEM_DK(full.module()).close_socket_in_thread(std::string(1500, 'k'));
    EXPECT_EQ(full.wait_for_call("DLL_Close_socket"), "DLL_Close_socket|'" + std::string(1024, 'k') + "'");
}

TEST(SystemDk, ManyThreadsUseFacadesAtOnce)
{
    // Stateless: every thread makes its own facades, as the pages and workers do.
    const StubLibrary& full = StubLibrary::get("full");
    full.reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&full, t] {
            for (int i = 0; i < 50; ++i) {
                const SYSTEM_DK facade(full.module());
                // Each connect yields the stub's non-null default handle; with a null one the
                // close would not reach the library and the totals below would be short.
                VL_ContHandle connection = facade.cont_connect("127.0.0.2", "peer" + std::to_string(t), "1000");
                char block[1025] = "x";
                int received = 0;
                facade.cont_send(connection, block, sizeof block);
                facade.cont_recv(connection, block, sizeof block, &received);
                facade.cont_close(connection);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Counted after all threads have joined, so no call is still under way: 8 threads times 50
    // rounds times 4 calls is 1600 lines, 400 of them closes.
    EXPECT_EQ(full.calls().size(), 8u * 50u * 4u);
    EXPECT_EQ(full.calls_of("DLL_Cont_close").size(), 400u);
}
