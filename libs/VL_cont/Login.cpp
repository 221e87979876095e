// The integrated login, the single-step login check and the logout.

#include "VL_cont.h"

#include "Bridge.h"
#include "LibraryState.h"
#include "MachineIdentity.h"
#include "Trace.h"

#include <cstring>
#include <memory>

using namespace vlcont;

namespace {

constexpr int kReplySize = 65535;

// Code 12: the server refused the login for a reason this client does not know; signing in anyway would
// run with an empty machine list.
constexpr int kUnknownRefusal = 12;

// The trailing () zero-fills the array, so a call that writes nothing leaves an empty text.
std::unique_ptr<char[]> reply_buffer()
{
    return std::unique_ptr<char[]>(new char[kReplySize]());
}

// The number of a refusal "-N#", or 0 when the text is not one.
int refusal_number(const char* reply)
{
    if (reply[0] != '-')
        return 0;
    int n = 0;
    int i = 1;
    // At most five digits are read, so n cannot overflow. "-12#" gives 12, while "-#", "-1" and
    // "-123456#" give 0.
    for (; i < 6 && reply[i] >= '0' && reply[i] <= '9'; ++i)
        n = n * 10 + (reply[i] - '0');
    return (i > 1 && reply[i] == '#') ? n : 0;
}

// Runs the two server steps with the choice of identity between them: step 1 checks the account
// and fills machines, the identity is picked from that list, and step 2 runs under it and fills
// the four remaining texts. An early return leaves the outputs of the later stages unwritten.
int login_in(const char* email, const char* password, const char* ip, const char* local_machine, char* machine_id,
             char* user_info, char* friends, char* messages, char* pending, char* machines)
{
    Text1025 email_copy = text1025(email);
    const Text1025 password_copy = text1025(password);
    const Text1025 ip_copy = text1025(ip);

    auto step1 = VL_BRIDGE(Client_UserLogin_Integrate_step1);
    if (step1 == nullptr)
        return -1;
    auto login_reply = reply_buffer();
    int login_len = 0;
    int machines_len = 0;
    const int first = step1(email_copy.data(), password_copy.data(), ip_copy.data(), login_reply.get(), &login_len,
                            machines, &machines_len);
    switch (first) {
    case 1:
        return -2;
    case -1:
        return -1;
    case 3:
        return 5;
    case 2: {
        const int refusal = refusal_number(login_reply.get());
        if (refusal == 1 || refusal == 2 || refusal == 4)
            return refusal;
        // Refusal 3 is the one refusal that goes on to the identity choice and step 2; 1, 2 and 4
        // were returned above under their own numbers.
        if (refusal != 3) {
            trace(std::string("登录被拒绝，未知的回复：") + login_reply.get());
            return kUnknownRefusal;
        }
        break;
    }
    default:
        break;
    }

    const std::string list(machines, strnlen(machines, kReplySize - 1));
    const MachineChoice choice = choose_machine_id(
        base_text(local_machine != nullptr ? local_machine : "", email_copy.data()), list);
    // Stops even when this machine is itself listed. Neither machine_id nor the own identity has
    // been touched yet, but machines is filled, so the caller can still read the list.
    if (choice.others > 0)
        return 11;
    const Text1025 chosen = text1025(choice.identity.c_str());
    // The whole zero-padded block is copied, not just the text, so machine_id needs room for 1025
    // bytes.
    std::memcpy(machine_id, chosen.data(), chosen.size());
    set_own_id(machine_id);

    auto step2 = VL_BRIDGE(Client_UserLogin_Integrate_step2);
    if (step2 == nullptr)
        return -3;
    int info_len = 0, friends_len = 0, messages_len = 0, pending_len = 0;
    const int second = step2(email_copy.data(), chosen.data(), user_info, &info_len, friends, &friends_len,
                             messages, &messages_len, pending, &pending_len);
    if (second == 1)
        return -4;
    // Moves the codes 2 to 6 of step 2 to 6 to 10, clear of the 1 to 5 that step 1 can produce: a
    // 3 here becomes 7.
    if (second >= 2 && second <= 6)
        return second + 4;
    return 0;
}

} // namespace

int DLL_LOG_in(const char* email, const char* password, const char* ip, const char* local_machine, char* machine_id,
               char* user_info, char* friends, char* messages, char* pending, char* machines)
{
    // login_in uses these buffers without further checks. The input texts may be null, since they
    // are read as empty there.
    if (machine_id == nullptr || user_info == nullptr || friends == nullptr || messages == nullptr
        || pending == nullptr || machines == nullptr)
        return -1;
    try {
        return login_in(email, password, ip, local_machine, machine_id, user_info, friends, messages, pending,
                        machines);
    } catch (...) {
        return -1;
    }
}

int DLL_login_user(const char* email, const char* password, const char* ip)
{
    try {
        auto login = VL_BRIDGE(Client_UserLogin);
        if (login == nullptr)
            return -1;
        auto reply = reply_buffer();
        int len = 0;
        const int result = login(email, password, ip, reply.get(), &len);
        if (reply[0] == '\0' || len == 0)
            return -2;
        if (reply[0] == '1' && reply[1] == '#')
            return 0;
        // "-3#" gives 3. Another single character, as in "-7#", gives the call's own result, and a
        // longer number such as "-12#" fails this test and ends as -3.
        if (reply[0] == '-' && reply[2] == '#') {
            if (reply[1] >= '1' && reply[1] <= '4')
                return reply[1] - '0';
            return result;
        }
        return -3;
    } catch (...) {
        return -1;
    }
}

int DLL_DeliveringPort()
{
    try {
        auto port = VL_BRIDGE(Client_DeliveringPort);
        // 0 stands for no port, whether the function is unavailable or the call threw.
        return port != nullptr ? port() : 0;
    } catch (...) {
        return 0;
    }
}

void DLL_userClientLogout(const char* id, const char* text, int flag)
{
    // Cleared before the server is told, so the identity is gone even if the call cannot be made
    // or throws.
    set_own_id("");
    try {
        auto logout = VL_BRIDGE(DBuserlogout);
        if (logout == nullptr)
            return;
        auto reply = reply_buffer();
        // This call takes its length output as raw bytes, so an int's worth is provided; neither
        // it nor the reply is read afterwards.
        char length[sizeof(int)] = {};
        logout(id, text, reply.get(), length, flag);
    } catch (...) {
    }
}
