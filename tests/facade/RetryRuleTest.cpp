/*
 * Drives run_with_retries with scripted answers in place of library calls and checks how many
 * tries each rule makes and what it reports at the end. A try first runs the prepare step, which
 * empties the shared reply buffer, and then the call step, which may write a reply and returns a
 * result. The rule judges both to decide whether to go on.
 */
#include "core/facade/RetryRule.h"

#include "core/facade/FacadeBuffers.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Answer {
    int result;
    const char* reply; // null: the try writes nothing
};

} // namespace

TEST(RetryRule, TheTableOfRetriedCalls)
{
    struct Case {
        const char* name;
        RetryRule rule;
        std::vector<Answer> answers; // the last one repeats
        int tries;
        bool succeeded;
        int result;
    };
    // The friend list rule goes by the reply and takes an empty one as success, while the group
    // rules try again on it. The user info and add friend rules go by the result: "-1#" with
    // result 0 succeeds at once. When nothing succeeds, they stop after 5, 5, 4 and 3 tries, and
    // the last result is reported.
    const std::vector<Case> cases = {
        {"friend list refused", kFriendListRetry, {{0, "-1#"}}, 5, false, 0},
        {"friend list empty reply", kFriendListRetry, {{1, nullptr}}, 1, true, 1},
        {"friend list third try", kFriendListRetry, {{1, "-1#"}, {1, "-3#"}, {0, "1#a#"}}, 3, true, 0},
        {"group ids refused", kGroupIdsRetry, {{0, "-1#"}}, 5, false, 0},
        {"group ids empty reply", kGroupIdsRetry, {{0, nullptr}}, 5, false, 0},
        {"group ids at once", kGroupIdsRetry, {{0, "1#5,6#"}}, 1, true, 0},
        {"group members empty then good", kGroupMembersRetry, {{0, nullptr}, {0, "1#a#"}}, 2, true, 0},
        {"user info failing", kUserInfoRetry, {{-1, "1#x"}}, 4, false, -1},
        {"user info second try", kUserInfoRetry, {{1, nullptr}, {0, nullptr}}, 2, true, 0},
        {"add friend failing", kAddFriendRetry, {{-1, nullptr}}, 3, false, -1},
        {"add friend at once", kAddFriendRetry, {{0, "-1#"}}, 1, true, 0},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so no reply or counter carries over to the next case.
        ReplyBuffer reply;
        std::size_t next = 0;
        int prepared = 0;
        const RetryOutcome outcome = run_with_retries(
            c.rule, reply.text,
            [&](int try_index) {
                // The index passed in starts at 0 and rises by one, so it equals the number of
                // tries prepared so far.
                EXPECT_EQ(try_index, prepared) << c.name;
                ++prepared;
                reply.clear();
            },
            [&]() {
                // Once the answers run out the last one is given again, so {0, "-1#"} alone can
                // feed all five tries.
                const Answer& answer = c.answers[next < c.answers.size() ? next : c.answers.size() - 1];
                ++next;
                // With a null reply the buffer stays as the prepare step left it, which is how an
                // empty reply is produced.
                if (answer.reply != nullptr)
                    std::strcpy(reply.text, answer.reply);
                return answer.result;
            });
        EXPECT_EQ(outcome.tries, c.tries) << c.name;
        EXPECT_EQ(prepared, c.tries) << c.name << ": every try is prepared, the first too";
        EXPECT_EQ(outcome.succeeded, c.succeeded) << c.name;
        EXPECT_EQ(outcome.result, c.result) << c.name;
    }
}
