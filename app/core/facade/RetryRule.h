#pragma once
// The facade calls that are known to fail now and then are tried again at once, with no pause, up to a fixed
// number of tries. VL_cont retries some of them itself, so a friend list may be asked of the server 25 times.

#include "core/WorkerStop.h"

#include <cstddef>

struct RetryRule {
    enum class Success {
        ReplyNotRefused,        // the reply's first byte is not "-" (an empty reply counts as success)
        ReplyNotRefusedNorEmpty, // the reply's first byte is neither "-" nor NUL
        ResultZero,             // the library returned 0
    };

    int most_tries;
    Success success;

    bool succeeded(int result, const char* reply) const
    {
        switch (success) {
        case Success::ReplyNotRefused:
            return reply != nullptr && reply[0] != '-';
        case Success::ReplyNotRefusedNorEmpty:
            return reply != nullptr && reply[0] != '-' && reply[0] != '\0';
        case Success::ResultZero:
            return result == 0;
        }
        return false;
    }
};

// The table of retried calls.
constexpr RetryRule kFriendListRetry{5, RetryRule::Success::ReplyNotRefused};
constexpr RetryRule kGroupIdsRetry{5, RetryRule::Success::ReplyNotRefusedNorEmpty};
constexpr RetryRule kGroupMembersRetry{5, RetryRule::Success::ReplyNotRefusedNorEmpty};
constexpr RetryRule kUserInfoRetry{4, RetryRule::Success::ResultZero};
constexpr RetryRule kAddFriendRetry{3, RetryRule::Success::ResultZero};

struct RetryOutcome {
    int result = 0;          // of the last try
    bool succeeded = false;
    int tries = 0;
};

// Runs prepare(try_index) and then call() until a try succeeds by the rule or the tries are used up. prepare
// readies the try (zero-fills the reply, copies the note again); reply is what the rule reads after each try.
// A worker asked to stop (a sign-out, a quit) tries no more.
template <class Prepare, class Call>
RetryOutcome run_with_retries(const RetryRule& rule, const char* reply, Prepare prepare, Call call)
{
    RetryOutcome outcome;
    while (outcome.tries < rule.most_tries && !(outcome.tries > 0 && WorkerStop::requested())) {
        prepare(outcome.tries);
        outcome.result = call();
        ++outcome.tries;
        if (rule.succeeded(outcome.result, reply)) {
            outcome.succeeded = true;
            break;
        }
    }
    return outcome;
}
